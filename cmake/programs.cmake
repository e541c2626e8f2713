# The programs, each made from its row of programs/programs.txt
# (dosint_programs, at the end): its .COM files, its Linux program (a name of
# bin/dosint, or an executable of its own) and its second names, which the
# install, the packages and the tests take from the lists these functions
# keep: DOS_COM_PROGRAMS (cmake/dos.cmake), DOSINT_LINUX_PROGRAMS,
# DOSINT_LINUX_LINKS and DOSINT_PROGRAM_FILES. The tests read the same rows
# through generated/program_names.inc (tests/support/programs.h).

# dosint_com_twin(PROGRAM DOSNAME COM_DIR OUT_VAR): the .COM twin of the Linux
# program PROGRAM, which its EXEC loads as DOS loads COM_DIR/DOSNAME.COM: a
# source defining PROGRAM_com_twin (platform/host/com_twin.h), its name in
# OUT_VAR, for a target of the directory that calls this.
function(dosint_com_twin program dosname com_dir out_var)
  set(twin ${DOSINT_GENERATED}/${program}_com_twin.cpp)
  add_custom_command(
    OUTPUT ${twin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DOSINT_GENERATED}
    COMMAND ${CMAKE_COMMAND} -DCOM=${com_dir}/${dosname}.COM -DELF=${DOS_OBJECT_DIR}/${dosname}.elf
            -DNM=${CMAKE_NM} -DPROGRAM=${program} -DOUT=${twin} -P ${CMAKE_SOURCE_DIR}/cmake/com_twin.cmake
    DEPENDS ${com_dir}/${dosname}.COM ${dosname}_com ${CMAKE_SOURCE_DIR}/cmake/com_twin.cmake
    COMMENT "The .COM twin of ${program}"
    VERBATIM)
  set(${out_var} ${twin} PARENT_SCOPE)
endfunction()

# dosint_program_name(NAME PROGRAM): bin/NAME, a link to the executable that
# runs PROGRAM (bin/dosint, or PROGRAM's own: dosint_program_file), built by
# the target NAME.
function(dosint_program_name name program)
  get_property(file GLOBAL PROPERTY DOSINT_FILE_OF_${program})
  if(NOT file)
    set(file dosint)
  endif()
  if(NOT name STREQUAL file)
    set(link ${CMAKE_BINARY_DIR}/bin/${name})
    add_custom_command(
      OUTPUT ${link}
      COMMAND ${CMAKE_COMMAND} -E create_symlink ${file} ${link}
      DEPENDS ${file}
      VERBATIM)
    add_custom_target(${name} ALL DEPENDS ${link})
    set_property(GLOBAL PROPERTY DOSINT_LINK_OF_${name} ${file})
  endif()
  set_property(GLOBAL APPEND PROPERTY DOSINT_PROGRAM_TABLE "DOSINT_PROGRAM(${name}, ${program})")
  if(NOT file STREQUAL dosint)
    set_property(GLOBAL APPEND PROPERTY DOSINT_PROGRAM_TABLE_${file} "DOSINT_PROGRAM(${name}, ${program})")
  endif()
endfunction()

# dosint_program_file(NAME): bin/NAME is an executable of the program NAME's
# own, not a link to bin/dosint, and runs it under whatever name it is
# started by: a program that reads its mode from its name (unitflag) keeps
# its rule under a name of the user's, a copy's or a link's. Called before
# dosint_program(NAME ...); the program stays in bin/dosint too, and its
# second names are links to bin/NAME.
function(dosint_program_file name)
  set_property(GLOBAL PROPERTY DOSINT_FILE_OF_${name} ${name})
  set_property(GLOBAL APPEND PROPERTY DOSINT_PROGRAM_FILES ${name})
  add_executable(${name} platform/host/programs.cpp $<TARGET_OBJECTS:host_main>)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${DOSINT_GENERATED}/${name})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_compile_definitions(${name} PRIVATE ${DOSINT_CHOSEN_HELP} DOSINT_ONE_PROGRAM)
  target_link_libraries(${name} PRIVATE dosint_host host_platform)
  target_link_options(${name} PRIVATE ${DOSINT_STATIC_RUNTIME})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  # A build of the time when bin/NAME was a link to bin/dosint left the link,
  # through which the linker would write over bin/dosint.
  add_custom_command(TARGET ${name} PRE_LINK COMMAND ${CMAKE_COMMAND} -E rm -f $<TARGET_FILE:${name}> VERBATIM)
endfunction()

# dosint_program(NAME DOSNAME SOURCES...): the Linux program NAME, run inside
# a modelled machine, and the 16-bit DOSNAME.COM from the same sources. The
# Linux program's main routine, help and .COM twin are NAME_main, NAME_help
# and NAME_com_twin in bin/dosint.
function(dosint_program name dosname)
  dos_com_program(${dosname} ${ARGN})
  dosint_com_twin(${name} ${dosname} ${CMAKE_BINARY_DIR}/bin twin)
  add_library(${name}_program OBJECT ${ARGN} ${twin})
  target_link_libraries(${name}_program PRIVATE dosint_host)
  target_compile_options(${name}_program PRIVATE ${DOSINT_FREESTANDING_FLAGS})
  target_compile_definitions(${name}_program PRIVATE program_main=${name}_main program_help=${name}_help)
  target_sources(dosint PRIVATE $<TARGET_OBJECTS:${name}_program>)
  if(TARGET ${name})
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:${name}_program>)
  endif()
  dosint_program_name(${name} ${name})
  set_property(GLOBAL APPEND PROPERTY DOSINT_LINUX_PROGRAMS ${name})
endfunction()

# dosint_program_alias(ALIAS DOSALIAS NAME DOSNAME): the program NAME under a
# second name, which it may read from argv[0]: bin/ALIAS, one more link to
# bin/dosint, and DOSALIAS.COM, a byte-identical copy of DOSNAME.COM. Both are
# tested, installed and packaged as programs of their own.
function(dosint_program_alias alias dosalias name dosname)
  dosint_program_name(${alias} ${name})
  set_property(GLOBAL APPEND PROPERTY DOSINT_LINUX_LINKS ${alias})
  set(com ${CMAKE_BINARY_DIR}/bin/${dosalias}.COM)
  add_custom_command(
    OUTPUT ${com}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/bin/${dosname}.COM ${com}
    DEPENDS ${CMAKE_BINARY_DIR}/bin/${dosname}.COM ${dosname}_com
    VERBATIM)
  add_custom_target(${dosalias}_com ALL DEPENDS ${com})
  set_property(GLOBAL APPEND PROPERTY DOS_COM_PROGRAMS ${dosalias})
endfunction()

# The table of bin/dosint's names, and of each program's own executable,
# once every program is declared.
function(dosint_write_program_table)
  get_property(rows GLOBAL PROPERTY DOSINT_PROGRAM_TABLE)
  list(JOIN rows "\n" rows)
  file(CONFIGURE OUTPUT ${DOSINT_GENERATED}/programs.def
       CONTENT "// Written by cmake/programs.cmake: the names of bin/dosint and their programs.\n${rows}\n")
  get_property(files GLOBAL PROPERTY DOSINT_PROGRAM_FILES)
  foreach(file ${files})
    get_property(rows GLOBAL PROPERTY DOSINT_PROGRAM_TABLE_${file})
    list(JOIN rows "\n" rows)
    file(CONFIGURE OUTPUT ${DOSINT_GENERATED}/${file}/programs.def
         CONTENT "// Written by cmake/programs.cmake: the names of bin/${file}, the program first.\n${rows}\n")
  endforeach()
endfunction()

# dosint_programs(TABLE): every program of TABLE, one a row of four cells
# parted by " | ": its names, each with its arguments ("unitflag drive
# [keywords], unitkill drive": the first is the program's, programs/NAME/
# its folder, whose .cpp files are its sources), the DOS file of each name,
# where it runs (`dos linux`; `dos` alone for a program for DOS only; `dos
# linux own` for one that reads its mode from its name, bin/NAME an
# executable of its own), and what it does, for the documents. A second name
# is the program under that name (dosint_program_alias). Then the tables
# generated from the rows: bin/dosint's names (programs.def) and, for the
# tests, every name in the rows' order (program_names.inc).
function(dosint_programs table)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(READ ${table} text)
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(names_table)
  foreach(line IN LISTS lines)
    if(line MATCHES "^(#|[ \t]*$)")
      continue()
    endif()
    set(usage "not NAME ARGS, ... | FILE.COM, ... | dos [linux [own]] | WHAT IT DOES")
    if(NOT line MATCHES "^([^|]+) \\| ([^|]+) \\| ([^|]+) \\| [^|]")
      message(FATAL_ERROR "${table}: ${usage}: ${line}")
    endif()
    string(REPLACE ", " ";" names "${CMAKE_MATCH_1}")
    string(REPLACE ", " ";" files "${CMAKE_MATCH_2}")
    string(REPLACE " " ";" runs "${CMAKE_MATCH_3}")
    list(TRANSFORM names REPLACE " .*" "")
    list(LENGTH names count)
    list(LENGTH files file_count)
    set(dosnames ${files})
    list(TRANSFORM dosnames REPLACE "\\.COM$" "")
    if(NOT count EQUAL file_count OR NOT "${dosnames}" MATCHES "^[A-Z0-9_]+(;[A-Z0-9_]+)*$"
       OR NOT "${runs}" MATCHES "^dos(;linux(;own)?)?$")
      message(FATAL_ERROR "${table}: ${usage}: ${line}")
    endif()
    set(on_linux false)
    if("linux" IN_LIST runs)
      set(on_linux true)
      # The Linux program's DOS path is its name in upper case, at most eight
      # letters, as the shell writes it: its .COM must be that file.
      foreach(one file IN ZIP_LISTS names files)
        string(SUBSTRING "${one}" 0 8 short)
        string(TOUPPER "${short}.COM" short)
        if(NOT file STREQUAL short)
          message(FATAL_ERROR "${table}: the DOS file of ${one} is ${short}, its name in upper case and at most "
                              "eight letters, not ${file}: ${line}")
        endif()
      endforeach()
    endif()
    list(GET names 0 name)
    list(GET dosnames 0 dosname)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/programs/${name}/*.cpp)
    if(NOT sources)
      message(FATAL_ERROR "${table}: ${name} has no sources, programs/${name}/*.cpp")
    endif()
    if(NOT "linux" IN_LIST runs)
      if(count GREATER 1)
        message(FATAL_ERROR "${table}: ${name}, a program for DOS alone, has one name: ${line}")
      endif()
      dos_com_program(${dosname} ${sources})
    else()
      if("own" IN_LIST runs)
        dosint_program_file(${name})
      endif()
      dosint_program(${name} ${dosname} ${sources})
      set(aliases ${names})
      set(dosaliases ${dosnames})
      list(POP_FRONT aliases)
      list(POP_FRONT dosaliases)
      foreach(alias dosalias IN ZIP_LISTS aliases dosaliases)
        dosint_program_alias(${alias} ${dosalias} ${name} ${dosname})
      endforeach()
    endif()
    foreach(one file IN ZIP_LISTS names files)
      list(APPEND names_table "{\"${one}\", \"${name}\", \"${file}\", ${on_linux}},")
    endforeach()
  endforeach()
  dosint_write_program_table()
  list(JOIN names_table "\n" names_table)
  file(CONFIGURE OUTPUT ${DOSINT_GENERATED}/program_names.inc
       CONTENT "// Written by cmake/programs.cmake from programs/programs.txt: each name a program runs under,\n// in the table's order: {name, program, DOS file, on Linux}.\n${names_table}\n")
endfunction()
