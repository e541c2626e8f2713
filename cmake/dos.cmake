# The dos target: 16-bit real-mode .COM files (tiny model, one 64 KiB segment
# at offset 0x100), compiled with the machine's own g++ and linked by a script
# of our own into a flat image. The objects are built by custom commands so
# that no option meant for the Linux build reaches them.

set(DOS_CXX ${CMAKE_CXX_COMPILER})
# Where make's scan of a 16-bit source finds the headers it includes.
include_directories(${CMAKE_SOURCE_DIR})
set(DOS_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/platform/dos/com.ld)
set(DOS_OBJECT_DIR ${CMAKE_BINARY_DIR}/dos)

# g++ emits 32-bit instructions with size prefixes under -m16: the programs
# need a 386, the processor the compiler and the assembler are both held to
# (-Wa,-march refuses any later instruction in inline and .S assembly too;
# tests/cpu/com_cpu_test.sh disassembles every .COM to prove it, and the
# real-DOS tier runs them on a 486, the oldest processor QEMU has).
# Every prefix costs a byte, so the options are those that make
# the files smallest (bench/com_sizes.sh shows the sizes):
# - the whole program is optimised at link time (-flto), which drops what a
#   program does not use and passes arguments in registers between its own
#   functions; crt0.S calls only rt_start, which takes no argument;
# - -Oz, no frame pointer, and far pointers (4-byte structures) returned in
#   EAX rather than through memory (no function of crt0.S returns one);
# - data aligned as the ABI asks and no more (-malign-data=abi): by default
#   an array of 32 bytes or more is aligned to 32, padding the file for a
#   speed the emulator and a 386 never see;
# - DOSINT_DOS_TARGET, for which records/far_ptr.h adds to a far pointer's
#   offset with one 16-bit add.
set(DOS_TARGET_CPU i386)
set(DOS_CXX_FLAGS
  -m16 -march=${DOS_TARGET_CPU} -mtune=${DOS_TARGET_CPU} -Wa,-march=${DOS_TARGET_CPU} -std=c++20 -Oz -flto -fomit-frame-pointer -freg-struct-return -malign-data=abi
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-pic -fno-stack-protector -fcf-protection=none
  -fno-asynchronous-unwind-tables -fno-unwind-tables
  -mpreferred-stack-boundary=2
  -ffunction-sections -fdata-sections
  -Wall -Wextra
  -DDOSINT_DOS_TARGET
  -I${CMAKE_SOURCE_DIR})

set(DOS_LINK_FLAGS
  ${DOS_CXX_FLAGS} -flto-partition=none -nostdlib -static -no-pie
  -Wl,-T,${DOS_LINKER_SCRIPT}
  -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments)

set(DOS_TARGET_SOURCES
  ${CMAKE_SOURCE_DIR}/platform/dos/crt0.S
  ${CMAKE_SOURCE_DIR}/platform/dos/prims.cpp
  ${CMAKE_SOURCE_DIR}/platform/dos/mem.cpp)

# dos_compile(OUT_VAR OBJECT_DIR SOURCE [FLAGS...]): one object for the dos
# target; FLAGS are added for C++ sources.
function(dos_compile out_var object_dir source)
  get_filename_component(source ${source} ABSOLUTE)
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
  string(REPLACE "/" "_" stem ${relative})
  set(object ${object_dir}/${stem}.o)
  set(language_flags ${DOS_CXX_FLAGS} ${ARGN})
  if(source MATCHES "\\.S$")
    set(language_flags -m16 -Wa,-march=${DOS_TARGET_CPU} -I${CMAKE_SOURCE_DIR})
  elseif(source MATCHES "platform/dos/mem\\.cpp$")
    # memcpy and the others are called by code that link-time optimisation
    # generates itself: they must be plain objects the linker can still find.
    list(APPEND language_flags -fno-lto)
  endif()
  # The headers an object depends on: make's generators scan the source
  # themselves (IMPLICIT_DEPENDS), because the dependency file of a custom
  # command is only ever added to there, so a header once removed would have
  # the object rebuilt at every build; ninja reads the compiler's own.
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set(header_flags -MD -MT ${object} -MF ${object}.d)
    set(header_dependencies DEPFILE ${object}.d)
  else()
    set(header_flags)
    set(header_dependencies IMPLICIT_DEPENDS CXX ${source})
  endif()
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
    COMMAND ${DOS_CXX} ${language_flags} ${header_flags} -c ${source} -o ${object}
    DEPENDS ${source} ${CMAKE_CURRENT_FUNCTION_LIST_FILE} ${DOS_LINKER_SCRIPT}
    ${header_dependencies}
    COMMENT "Building 16-bit object ${relative}"
    VERBATIM)
  set(${out_var} ${object} PARENT_SCOPE)
endfunction()

# The target primitives and the shared code (run time, dosint), compiled once
# for every .COM.
set(DOS_TARGET_OBJECTS)
foreach(source ${DOS_TARGET_SOURCES})
  dos_compile(object ${DOS_OBJECT_DIR}/shared ${source})
  list(APPEND DOS_TARGET_OBJECTS ${object})
endforeach()
set(DOS_SHARED_OBJECTS)
foreach(source ${DOSINT_SHARED_SOURCES})
  dos_compile(object ${DOS_OBJECT_DIR}/shared ${source})
  list(APPEND DOS_SHARED_OBJECTS ${object})
endforeach()
add_custom_target(dos_shared DEPENDS ${DOS_TARGET_OBJECTS} ${DOS_SHARED_OBJECTS})

# dos_link_com(DOSNAME OUTPUT_DIR SOURCES... OBJECTS objects... [FLAGS flags...]):
# OUTPUT_DIR/DOSNAME.COM from its own sources (compiled with FLAGS besides) and
# the given shared objects, built with `all`.
function(dos_link_com dosname output_dir)
  cmake_parse_arguments(PARSE_ARGV 2 COM "" "" "OBJECTS;FLAGS")
  set(objects)
  foreach(source ${COM_UNPARSED_ARGUMENTS})
    dos_compile(object ${DOS_OBJECT_DIR}/${dosname} ${source} ${COM_FLAGS})
    list(APPEND objects ${object})
  endforeach()
  set(elf ${DOS_OBJECT_DIR}/${dosname}.elf)
  set(com ${output_dir}/${dosname}.COM)
  add_custom_command(
    OUTPUT ${com}
    COMMAND ${DOS_CXX} ${DOS_LINK_FLAGS} -Wl,-Map,${DOS_OBJECT_DIR}/${dosname}.map
            -o ${elf} ${objects} ${COM_OBJECTS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND ${CMAKE_OBJCOPY} -O binary ${elf} ${com}
    DEPENDS ${objects} ${COM_OBJECTS} ${DOS_LINKER_SCRIPT}
    COMMENT "Linking ${dosname}.COM"
    VERBATIM)
  add_custom_target(${dosname}_com ALL DEPENDS ${com})
  add_dependencies(${dosname}_com dos_shared)
endfunction()

# dos_com_program(DOSNAME SOURCES...): ${CMAKE_BINARY_DIR}/bin/DOSNAME.COM,
# a program of the suite with the run time and dosint.
function(dos_com_program dosname)
  dos_link_com(${dosname} ${CMAKE_BINARY_DIR}/bin ${ARGN}
               OBJECTS ${DOS_SHARED_OBJECTS} ${DOS_TARGET_OBJECTS})
  set_property(GLOBAL APPEND PROPERTY DOS_COM_PROGRAMS ${dosname})
endfunction()

# dos_com_tool(DOSNAME OUTPUT_DIR SOURCES...): a .COM of its own (it defines
# rt_start) over the target primitives only, such as a test helper. Its own
# sources are not optimised at link time: a tool's assembly code may use
# variables no C++ code reads and take its arguments on the stack.
function(dos_com_tool dosname output_dir)
  dos_link_com(${dosname} ${output_dir} ${ARGN} OBJECTS ${DOS_TARGET_OBJECTS} FLAGS -fno-lto)
endfunction()
