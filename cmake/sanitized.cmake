# The Linux programs, dosmachine and fileops once more, built with
# AddressSanitizer and UndefinedBehaviorSanitizer for the fuzzing of machines
# (tests/fuzz): a second build of this source tree in build/sanitized,
# configured with DOSINT_SANITIZE, so that its programs are those of the
# normal build but for the sanitizers (build/sanitized/bin). A sanitizer
# report ends the program at once, with a status of its own. The target
# `sanitized` builds them.
option(DOSINT_SANITIZED "Build the sanitized programs that the fuzzing of machines runs" ON)
if(DOSINT_SANITIZED AND NOT DOSINT_SANITIZE)
  include(ExternalProject)
  get_property(programs GLOBAL PROPERTY DOSINT_LINUX_PROGRAMS)
  get_property(links GLOBAL PROPERTY DOSINT_LINUX_LINKS)
  set(SANITIZED_BIN ${CMAKE_BINARY_DIR}/sanitized/bin)
  set(targets dosint dosmachine fileops ${programs} ${links})
  if(CMAKE_GENERATOR MATCHES "Make")
    # In the jobs of the build that runs it, configured again first where
    # its inputs changed: a program's new row is a target its old Makefile
    # does not know.
    set(build_command $(MAKE) cmake_check_build_system COMMAND $(MAKE) ${targets})
  else()
    set(build_command ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${targets})
  endif()
  ExternalProject_Add(sanitized
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/sanitized
    CMAKE_ARGS -DDOSINT_SANITIZE=ON -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
               -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    BUILD_COMMAND ${build_command}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    EXCLUDE_FROM_ALL OFF)
endif()
