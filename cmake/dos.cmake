# dos_com_program(DOSNAME SOURCES...): placeholder until the 16-bit build lands.
function(dos_com_program dosname)
endfunction()
