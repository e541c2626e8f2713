# Releases: the DOS package (the dist target: build/dist/dosint.zip and
# dosint.img), the Linux install (cmake --install) and the Debian package
# (cpack -G DEB) made from the same install rules.
#
# Every rule is made from the build's own lists, read when the whole project
# has been configured, so that a program added anywhere is packaged without a
# change here: DOS_COM_PROGRAMS (dos_com_program, cmake/dos.cmake),
# DOSINT_LINUX_PROGRAMS (dosint_program) and DOSINT_LINUX_LINKS
# (dosint_program_alias), both in CMakeLists.txt.

include(GNUInstallDirs)

set(DOSINT_RELEASE_DIR ${CMAKE_BINARY_DIR}/dist)
set(DOSINT_MAN_DIR ${CMAKE_BINARY_DIR}/man)

# The release's documents are filled in from the README's table of programs.
add_executable(docgen ${CMAKE_SOURCE_DIR}/packaging/docgen.cpp)
target_compile_options(docgen PRIVATE -Wall -Wextra)

set(CPACK_PACKAGE_NAME dosint)
set(CPACK_PACKAGE_VENDOR "the dosint developers")
set(CPACK_PACKAGE_CONTACT "the dosint developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MS-DOS utilities that look into DOS's internal tables")
set(CPACK_PACKAGE_DESCRIPTION
    "Small utilities that read DOS's undocumented internal tables (the List of Lists,
the system file table, process handle tables, memory control blocks) and print
plain-text reports. The Linux programs run inside a modelled DOS machine;
dosmachine creates, shows and runs such machines. The 16-bit .COM files for DOS
are installed under /usr/share/dosint.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "dosbox, mtools")
set(CPACK_STRIP_FILES ON)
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

  # The DOS release.
  set(packaging ${CMAKE_SOURCE_DIR}/packaging)
  add_custom_command(
    OUTPUT ${DOSINT_RELEASE_DIR}/dosint.zip ${DOSINT_RELEASE_DIR}/dosint.img
    COMMAND bash ${packaging}/dist.sh $<TARGET_FILE:docgen> ${CMAKE_SOURCE_DIR} ${DOSINT_RELEASE_DIR}
            ${PROJECT_VERSION} ${com_files}
    DEPENDS docgen ${com_files} ${packaging}/dist.sh ${packaging}/README.TXT.in ${packaging}/FILE_ID.DIZ.in
            ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
    COMMENT "Writing the DOS release: dist/dosint.zip and dist/dosint.img"
    VERBATIM)
  add_custom_target(dist DEPENDS ${DOSINT_RELEASE_DIR}/dosint.zip ${DOSINT_RELEASE_DIR}/dosint.img)
  if(com_targets)
    add_dependencies(dist ${com_targets})
  endif()

  # The manual page of the programs, and one page per program name that
  # points to it.
  add_custom_command(
    OUTPUT ${DOSINT_MAN_DIR}/dosint.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DOSINT_MAN_DIR}
    COMMAND docgen -o ${DOSINT_MAN_DIR}/dosint.1 man ${packaging}/dosint.1.in ${CMAKE_SOURCE_DIR}/README.md
            ${PROJECT_VERSION} ${linux_names}
    DEPENDS docgen ${packaging}/dosint.1.in ${CMAKE_SOURCE_DIR}/README.md
    COMMENT "Writing the manual page of the programs"
    VERBATIM)
  add_custom_target(man_pages ALL DEPENDS ${DOSINT_MAN_DIR}/dosint.1)
  set(man_links)
  foreach(name ${linux_names})
    file(WRITE ${DOSINT_MAN_DIR}/links/${name}.1 ".so man1/dosint.1\n")
    list(APPEND man_links ${DOSINT_MAN_DIR}/links/${name}.1)
  endforeach()

  install(TARGETS ${linux_programs} dosmachine RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(link ${linux_links})
    install(PROGRAMS ${CMAKE_BINARY_DIR}/bin/${link} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endforeach()
  install(FILES ${com_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/dosint)
  install(FILES ${DOSINT_MAN_DIR}/dosint.1 ${packaging}/dosmachine.1 ${man_links}
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${packaging}/dosmachine.bash-completion RENAME dosmachine
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # What the release tests expect, from the same lists.
  list(TRANSFORM com_files REPLACE ".*/" "" OUTPUT_VARIABLE com_names)
  list(JOIN com_names " " com_names)
  list(JOIN linux_names " " linux_names)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/release/lists.sh CONTENT
       "# Written by cmake/release.cmake: what the release holds.
VERSION=${PROJECT_VERSION}
DOS_FILES=(${com_names})
LINUX_PROGRAMS=(${linux_names})
DOCGEN=$<TARGET_FILE:docgen>
")
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL dosint_release_rules)
