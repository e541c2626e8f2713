# Script mode: cmake -DCOM=X.COM -DELF=X.elf -DNM=nm -DPROGRAM=x -DOUT=x_com_twin.cpp
# -P com_twin.cmake writes the .COM twin of the Linux program x as a source
# of that program, x_com_twin (platform/host/com_twin.h): its
# image, which the program's EXEC loads as DOS loads the .COM, and the end of
# its BSS, by which the start-up decides as crt0.S does whether the block has
# room for a stack.
execute_process(COMMAND ${NM} -P ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed OR NOT symbols MATCHES "(^|\n)_end [A-Za-z] ([0-9a-fA-F]+)")
  message(FATAL_ERROR "no _end in ${ELF}")
endif()
set(bss_end ${CMAKE_MATCH_2})
file(READ ${COM} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(name ${COM} NAME)
file(WRITE ${OUT}
  "// Made by cmake/com_twin.cmake from ${name}.\n"
  "#include \"platform/host/com_twin.h\"\n"
  "static const uint8_t image[] = {${bytes}};\n"
  "extern const host::ComTwin ${PROGRAM}_com_twin = {image, sizeof image, 0x${bss_end}};\n")
