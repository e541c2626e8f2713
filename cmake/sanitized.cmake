# The model, the Linux programs and dosmachine once more, built with
# AddressSanitizer and UndefinedBehaviorSanitizer into build/sanitized/bin,
# for the fuzzing of machines (tests/fuzz). A sanitizer report ends the
# program at once, with a status of its own.
option(DOSINT_SANITIZED "Build the sanitized programs that the fuzzing of machines runs" ON)
if(DOSINT_SANITIZED)
  set(SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  set(SANITIZED_BIN ${CMAKE_BINARY_DIR}/sanitized/bin)

  add_library(model_sanitized STATIC ${MODEL_SOURCES})
  target_include_directories(model_sanitized PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(model_sanitized PUBLIC tomlplusplus::tomlplusplus)
  target_compile_options(model_sanitized PRIVATE -Wall -Wextra ${SANITIZE_FLAGS})
  target_link_options(model_sanitized PUBLIC ${SANITIZE_FLAGS})

  add_library(dosint_host_sanitized STATIC ${DOSINT_SHARED_SOURCES})
  target_include_directories(dosint_host_sanitized PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(dosint_host_sanitized PRIVATE ${DOSINT_FREESTANDING_FLAGS} ${SANITIZE_FLAGS})

  add_library(host_target_sanitized STATIC target/host/prims.cpp target/host/run.cpp)
  target_include_directories(host_target_sanitized PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(host_target_sanitized PUBLIC model_sanitized)
  target_compile_options(host_target_sanitized PRIVATE -Wall -Wextra ${SANITIZE_FLAGS})

  get_property(programs GLOBAL PROPERTY DOSINT_LINUX_PROGRAMS)
  foreach(program ${programs})
    get_target_property(sources ${program} SOURCES)
    list(FILTER sources EXCLUDE REGEX "^\\$<")
    add_executable(${program}_sanitized ${sources} ${CMAKE_SOURCE_DIR}/target/host/main.cpp)
    target_include_directories(${program}_sanitized PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(${program}_sanitized PRIVATE ${DOSINT_FREESTANDING_FLAGS} ${SANITIZE_FLAGS})
    target_link_libraries(${program}_sanitized PRIVATE dosint_host_sanitized host_target_sanitized model_sanitized)
    set_target_properties(${program}_sanitized PROPERTIES OUTPUT_NAME ${program} RUNTIME_OUTPUT_DIRECTORY ${SANITIZED_BIN})
  endforeach()

  if(TARGET emu)
    get_target_property(emu_sources emu SOURCES)
    get_target_property(emu_libraries emu LINK_LIBRARIES)
    list(REMOVE_ITEM emu_libraries model)
    file(GLOB dosmachine_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/dosmachine/*.cpp)
    list(TRANSFORM emu_sources PREPEND ${CMAKE_SOURCE_DIR}/emu/ REGEX "^[^/]")
    add_executable(dosmachine_sanitized ${dosmachine_sources} ${emu_sources})
    target_include_directories(dosmachine_sanitized PRIVATE ${CMAKE_SOURCE_DIR} ${UNICORN_INCLUDE_DIRS})
    target_link_libraries(dosmachine_sanitized PRIVATE model_sanitized CLI11::CLI11 ${emu_libraries})
    target_compile_definitions(dosmachine_sanitized PRIVATE DOSMACHINE_HAS_EMU=1 DOSINT_VERSION="${PROJECT_VERSION}")
    target_compile_options(dosmachine_sanitized PRIVATE -Wall -Wextra ${SANITIZE_FLAGS})
    set_target_properties(dosmachine_sanitized PROPERTIES OUTPUT_NAME dosmachine RUNTIME_OUTPUT_DIRECTORY ${SANITIZED_BIN})
  endif()
endif()
