/* A .COM image: one 64 KiB segment, loaded by DOS at offset 0x100 of the
   program's PSP segment, with CS = DS = ES = SS. The file holds code and
   data; the BSS and the stack follow it in the same segment. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.com_entry))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) }
  . = ALIGN(2);
  __bss_start = .;
  .bss : { *(.bss .bss.*) *(COMMON) }
  . = ALIGN(2);
  _end = .;

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
    *(.fini_array .fini_array.* .dtors) *(.gnu.*)
  }
}

/* Code, data and BSS must leave room for the PSP's segment to hold a stack. */
ASSERT(_end <= 0xF000, "the program does not fit one 64 KiB segment with a stack")
ASSERT(_end <= com_heap_start, "code, data and BSS reach into the near heap (HEAP_START in platform/heap.h)")
