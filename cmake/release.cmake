# Releases: the DOS package (the dist target: build/dist/dosint-VERSION.zip
# and dosint.img), the Linux install (cmake --install) and the Debian package
# (cpack -G DEB) made from the same install rules.
#
# Every rule is made from the build's own lists, read when the whole project
# has been configured, so that a program's row (programs/programs.txt) is all
# it takes to package it: DOS_COM_PROGRAMS (dos_com_program, cmake/dos.cmake),
# DOSINT_LINUX_PROGRAMS (dosint_program) and DOSINT_LINUX_LINKS
# (dosint_program_alias), both in cmake/programs.cmake.
#
# packaging/changelog.in dates the release: its newest entry gives the date of
# the manual pages and of the DOS package's description; DOSINT_MAINTAINER
# (below) signs it.
include(GNUInstallDirs)

set(DOSINT_RELEASE_DIR ${CMAKE_BINARY_DIR}/dist)
set(DOSINT_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(DOSINT_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
# Who packages the release: the .deb, its changelog and the LSM must name a
# maintainer with an address, and the project has none of its own to invent.
# By default Debian's DEBFULLNAME and DEBEMAIL, else the user building it at
# this host, as Debian's tools take it.
set(DOSINT_MAINTAINER "" CACHE STRING "The release's maintainer, as NAME <EMAIL>")
set(DOSINT_MAINTAINER_GIVEN 1)
if(DOSINT_MAINTAINER STREQUAL "")
  set(DOSINT_MAINTAINER_GIVEN 0)
  if(NOT "$ENV{DEBEMAIL}" STREQUAL "")
    set(maintainer_name "$ENV{DEBFULLNAME}")
    set(maintainer_email "$ENV{DEBEMAIL}")
  else()
    set(maintainer_name "$ENV{USER}")
    if(maintainer_name STREQUAL "")
      execute_process(COMMAND id -un OUTPUT_VARIABLE maintainer_name OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    cmake_host_system_information(RESULT host QUERY FQDN)
    set(maintainer_email "${maintainer_name}@${host}")
  endif()
  if(maintainer_name STREQUAL "")
    set(maintainer_name "${maintainer_email}")
  endif()
  set(DOSINT_MAINTAINER "${maintainer_name} <${maintainer_email}>")
endif()
if(NOT DOSINT_MAINTAINER MATCHES "^[^<>]+ <[^<> ]+@[^<> ]+>$")
  message(FATAL_ERROR "DOSINT_MAINTAINER: '${DOSINT_MAINTAINER}' is not NAME <EMAIL>")
endif()

# The newest entry of the changelog: " -- MAINTAINER  Day, DD Mon YYYY ...".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DOSINT_PACKAGING}/changelog.in)
file(STRINGS ${DOSINT_PACKAGING}/changelog.in trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT trailer MATCHES "^ -- @DOSINT_MAINTAINER@  [A-Z][a-z][a-z], ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog.in: no entry ends with \" -- @DOSINT_MAINTAINER@  DATE\"")
endif()
set(release_day ${CMAKE_MATCH_1})
set(release_month ${CMAKE_MATCH_2})
set(release_year ${CMAKE_MATCH_3})
configure_file(${DOSINT_PACKAGING}/changelog.in ${CMAKE_BINARY_DIR}/release/changelog @ONLY)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${release_month} month)
math(EXPR month "${month} + 1" OUTPUT_FORMAT DECIMAL)
string(LENGTH "${month}" digits)
if(digits EQUAL 1)
  set(month 0${month})
endif()
set(DOSINT_RELEASE_DATE "${release_year}-${month}-${release_day}")

# The Debian package's copyright file in the machine-readable format, its
# licence the text of LICENSE from its grant on.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" found "${license}")
set(DOSINT_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${license}" "Permission is hereby granted" grant)
string(SUBSTRING "${license}" ${grant} -1 license)
string(STRIP "${license}" license)
string(REPLACE "\n" "\n " license " ${license}")
string(REPLACE "\n \n" "\n .\n" DOSINT_LICENSE_TEXT "${license}")
configure_file(${DOSINT_PACKAGING}/copyright.in ${CMAKE_BINARY_DIR}/release/copyright @ONLY)
configure_file(${DOSINT_PACKAGING}/DOSINT.LSM.in ${CMAKE_BINARY_DIR}/release/DOSINT.LSM @ONLY)

# The release's documents are filled in from the table of programs
# (programs/programs.txt) and the paragraph that opens them (packaging/intro.md).
add_executable(docgen ${CMAKE_SOURCE_DIR}/packaging/docgen.cpp)
set(DOSINT_PROGRAM_ROWS ${CMAKE_SOURCE_DIR}/programs/programs.txt)
set(DOSINT_INTRO ${DOSINT_PACKAGING}/intro.md)
target_compile_options(docgen PRIVATE -Wall -Wextra)
target_include_directories(docgen PRIVATE ${CMAKE_SOURCE_DIR})

set(CPACK_PACKAGE_NAME dosint)
set(CPACK_PACKAGE_VENDOR "the dosint developers")
set(CPACK_PACKAGE_CONTACT "${DOSINT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MS-DOS utilities that look into DOS's internal tables")
set(CPACK_PACKAGE_DESCRIPTION
    "Small utilities that read DOS's undocumented internal tables (the List of
Lists, the system file table, process handle tables, memory control blocks)
and print plain-text reports. The Linux programs run inside a modelled DOS
machine; dosmachine creates, shows and runs such machines. The 16-bit .COM
files for DOS are installed under /usr/share/dosint.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "dosbox, mtools")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_POST_BUILD_SCRIPTS ${DOSINT_PACKAGING}/deb_size.cmake)
include(CPack)

function(dosint_release_rules)
  get_property(dos_programs GLOBAL PROPERTY DOS_COM_PROGRAMS)
  get_property(linux_programs GLOBAL PROPERTY DOSINT_LINUX_PROGRAMS)
  get_property(linux_links GLOBAL PROPERTY DOSINT_LINUX_LINKS)
  set(com_files)
  set(com_targets)
  foreach(program ${dos_programs})
    list(APPEND com_files ${CMAKE_BINARY_DIR}/bin/${program}.COM)
    list(APPEND com_targets ${program}_com)
  endforeach()
  set(linux_names ${linux_programs} ${linux_links})
  list(TRANSFORM com_files REPLACE ".*/" "" OUTPUT_VARIABLE com_names)

  # The DOS release.
  set(packaging ${DOSINT_PACKAGING})
  set(dos_zip ${DOSINT_RELEASE_DIR}/dosint-${PROJECT_VERSION}.zip)
  add_custom_command(
    OUTPUT ${dos_zip} ${DOSINT_RELEASE_DIR}/dosint.img
    COMMAND bash ${packaging}/dist.sh $<TARGET_FILE:docgen> ${CMAKE_SOURCE_DIR} ${DOSINT_RELEASE_DIR}
            ${PROJECT_VERSION} ${CMAKE_BINARY_DIR}/release/DOSINT.LSM ${com_files}
    DEPENDS docgen ${com_files} ${packaging}/dist.sh ${packaging}/README.TXT.in ${packaging}/FILE_ID.DIZ.in
            ${CMAKE_BINARY_DIR}/release/DOSINT.LSM ${DOSINT_PROGRAM_ROWS} ${DOSINT_INTRO} ${CMAKE_SOURCE_DIR}/LICENSE
    COMMENT "Writing the DOS release: dist/dosint-${PROJECT_VERSION}.zip and dist/dosint.img"
    VERBATIM)
  add_custom_target(dist DEPENDS ${dos_zip} ${DOSINT_RELEASE_DIR}/dosint.img)
  add_dependencies(dist ${com_targets})

  # The manual pages, dated and compressed as installed, and one link per
  # program name to the programs' page; the README for users of the install.
  set(pages ${DOSINT_MAN_DIR}/dosint.1.gz ${DOSINT_MAN_DIR}/dosmachine.1.gz)
  add_custom_command(
    OUTPUT ${pages}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DOSINT_MAN_DIR}
    COMMAND docgen -o ${DOSINT_MAN_DIR}/dosint.1 man ${packaging}/dosint.1.in ${DOSINT_PROGRAM_ROWS}
            ${DOSINT_INTRO} ${PROJECT_VERSION} ${linux_names}
    COMMAND bash ${packaging}/manpage.sh ${DOSINT_MAN_DIR}/dosint.1 ${DOSINT_MAN_DIR}/dosint.1.gz
            ${DOSINT_RELEASE_DATE} ${PROJECT_VERSION}
    COMMAND bash ${packaging}/manpage.sh ${packaging}/dosmachine.1 ${DOSINT_MAN_DIR}/dosmachine.1.gz
            ${DOSINT_RELEASE_DATE} ${PROJECT_VERSION}
    DEPENDS docgen ${packaging}/dosint.1.in ${packaging}/dosmachine.1 ${packaging}/manpage.sh
            ${DOSINT_PROGRAM_ROWS} ${DOSINT_INTRO}
    COMMENT "Writing the manual pages"
    VERBATIM)
  set(doc_dir ${CMAKE_BINARY_DIR}/release/doc)
  add_custom_command(
    OUTPUT ${doc_dir}/README ${doc_dir}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${doc_dir}
    COMMAND docgen -o ${doc_dir}/README text ${packaging}/README.in ${DOSINT_PROGRAM_ROWS} ${DOSINT_INTRO}
            ${PROJECT_VERSION} 78 ${linux_names}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/release/changelog ${doc_dir}/changelog
    COMMAND gzip -9nf ${doc_dir}/changelog
    DEPENDS docgen ${packaging}/README.in ${CMAKE_BINARY_DIR}/release/changelog ${DOSINT_PROGRAM_ROWS} ${DOSINT_INTRO}
    COMMENT "Writing the installed README and changelog"
    VERBATIM)
  add_custom_target(release_documents ALL DEPENDS ${pages} ${doc_dir}/README ${doc_dir}/changelog.gz)
  set(man_links)
  file(MAKE_DIRECTORY ${DOSINT_MAN_DIR}/links)
  foreach(name ${linux_names})
    file(CREATE_LINK dosint.1.gz ${DOSINT_MAN_DIR}/links/${name}.1.gz SYMBOLIC)
    list(APPEND man_links ${DOSINT_MAN_DIR}/links/${name}.1.gz)
  endforeach()

  # The executables as targets (stripped as the package strips them), the
  # links to them as files.
  get_property(program_files GLOBAL PROPERTY DOSINT_PROGRAM_FILES)
  install(TARGETS dosint ${program_files} dosmachine RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(name ${linux_names})
    if(NOT name IN_LIST program_files)
      install(PROGRAMS ${CMAKE_BINARY_DIR}/bin/${name} DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
  install(FILES ${com_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/dosint)
  install(FILES ${pages} ${man_links} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${packaging}/dosmachine.bash-completion RENAME dosmachine
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${doc_dir}/README ${CMAKE_BINARY_DIR}/release/copyright ${doc_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # What the release tests expect, from the same lists: each name a link
  # (NAME:FILE) or an executable of its own.
  set(program_links)
  set(own_files)
  foreach(name ${linux_names})
    get_property(file GLOBAL PROPERTY DOSINT_LINK_OF_${name})
    if(file)
      list(APPEND program_links ${name}:${file})
    else()
      list(APPEND own_files ${name})
    endif()
  endforeach()
  list(JOIN program_links " " program_links)
  list(JOIN own_files " " own_files)
  list(JOIN com_names " " com_names)
  list(JOIN linux_names " " linux_names)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/release/lists.sh CONTENT
       "# Written by cmake/release.cmake: what the release holds.
VERSION=${PROJECT_VERSION}
RELEASE_DATE=${DOSINT_RELEASE_DATE}
MAINTAINER='${DOSINT_MAINTAINER}'
MAINTAINER_GIVEN=${DOSINT_MAINTAINER_GIVEN}
DOS_FILES=(${com_names})
LINUX_PROGRAMS=(${linux_names})
PROGRAM_LINKS=(${program_links})
PROGRAM_FILES=(${own_files})
DOCGEN=$<TARGET_FILE:docgen>
")
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL dosint_release_rules)
