# The model, the Linux programs and dosmachine once more, built with
# AddressSanitizer and UndefinedBehaviorSanitizer into build/sanitized/bin,
# for the fuzzing of machines (tests/fuzz). A sanitizer report ends the
# program at once, with a status of its own.
option(DOSINT_SANITIZED "Build the sanitized programs that the fuzzing of machines runs" ON)
if(DOSINT_SANITIZED)
  set(SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
      -U_FORTIFY_SOURCE)
  set(SANITIZED_BIN ${CMAKE_BINARY_DIR}/sanitized/bin)

  add_library(model_sanitized STATIC ${MODEL_SOURCES})
  target_include_directories(model_sanitized PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(model_sanitized PUBLIC tomlplusplus::tomlplusplus)
  target_compile_options(model_sanitized PRIVATE -Wall -Wextra ${SANITIZE_FLAGS})
  target_link_options(model_sanitized PUBLIC ${SANITIZE_FLAGS})

  add_library(dosint_host_sanitized STATIC ${DOSINT_SHARED_SOURCES})
  target_include_directories(dosint_host_sanitized PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(dosint_host_sanitized PRIVATE ${DOSINT_FREESTANDING_FLAGS} ${SANITIZE_FLAGS})

  add_library(host_platform_sanitized STATIC platform/host/prims.cpp platform/host/run.cpp)
  target_include_directories(host_platform_sanitized PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(host_platform_sanitized PUBLIC model_sanitized)
  target_compile_options(host_platform_sanitized PRIVATE -Wall -Wextra ${SANITIZE_FLAGS})
  target_compile_definitions(host_platform_sanitized PRIVATE DOSINT_VERSION="${PROJECT_VERSION}")
  target_compile_definitions(dosint_host_sanitized PRIVATE ${DOSINT_CHOSEN_HELP})

  # One executable of every program, as bin/dosint, with a link per name.
  add_executable(dosint_sanitized ${CMAKE_SOURCE_DIR}/platform/host/programs.cpp ${CMAKE_SOURCE_DIR}/platform/host/main.cpp)
  target_include_directories(dosint_sanitized PRIVATE ${CMAKE_SOURCE_DIR} ${DOSINT_GENERATED})
  target_compile_options(dosint_sanitized PRIVATE -Wall -Wextra ${SANITIZE_FLAGS})
  target_compile_definitions(dosint_sanitized PRIVATE ${DOSINT_CHOSEN_HELP})
  target_link_libraries(dosint_sanitized PRIVATE dosint_host_sanitized host_platform_sanitized model_sanitized)
  set_target_properties(dosint_sanitized PROPERTIES OUTPUT_NAME dosint RUNTIME_OUTPUT_DIRECTORY ${SANITIZED_BIN})
  get_property(programs GLOBAL PROPERTY DOSINT_LINUX_PROGRAMS)
  get_property(links GLOBAL PROPERTY DOSINT_LINUX_LINKS)
  foreach(program ${programs})
    get_target_property(sources ${program}_program SOURCES)
    add_library(${program}_program_sanitized OBJECT ${sources})
    target_include_directories(${program}_program_sanitized PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(${program}_program_sanitized PRIVATE ${DOSINT_FREESTANDING_FLAGS} ${SANITIZE_FLAGS})
    target_compile_definitions(${program}_program_sanitized PRIVATE program_main=${program}_main
                               program_help=${program}_help)
    target_sources(dosint_sanitized PRIVATE $<TARGET_OBJECTS:${program}_program_sanitized>)
  endforeach()
  foreach(name ${programs} ${links})
    add_custom_command(
      OUTPUT ${SANITIZED_BIN}/${name}
      COMMAND ${CMAKE_COMMAND} -E create_symlink dosint ${SANITIZED_BIN}/${name}
      DEPENDS dosint_sanitized
      VERBATIM)
    add_custom_target(${name}_sanitized DEPENDS ${SANITIZED_BIN}/${name})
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
