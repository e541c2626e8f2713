/* Entry of a .COM program. DOS has set CS = DS = ES = SS = the PSP segment,
   IP = 0x100 and SP to the top of the program's segment (below 64 KiB when
   the block is smaller). The code from the C++ compiler addresses the stack
   through ESP, so its high word must be zero before the first call. */

#include "platform/heap.h"

/* The function numbers of records/services.def, as AH_name. */
#define DOS_SERVICE(function, result, name, parameters, arguments) .set AH_##name, function;
#define DOS_FUNCTION(function, name) .set AH_##name, function;
#include "records/services.def"

        .code16
        .section .text.com_entry, "ax", @progbits
        .globl  _start
_start:
        cld
        movzwl  %sp, %esp

        /* Refuse to start when the block has no room for the BSS and a stack:
           DOS 1 has no exit status, so the message and INT 20h suit every
           version. */
        movw    %sp, %ax
        subw    $STACK_RESERVE, %ax
        jc      no_room
        cmpw    $_end, %ax
        jb      no_room

        movw    $__bss_start, %di
        movw    $_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb

        movw    %sp, com_initial_sp
        andw    $0xFFFC, %sp

        /* Dynamic initialisers, should any object need one. */
        movw    $__init_array_start, %si
1:      cmpw    $__init_array_end, %si
        jae     2f
        calll   *(%si)
        addw    $4, %si
        jmp     1b
2:
        calll   rt_start
        int     $0x20

no_room:
        movw    $no_room_text, %dx
        movb    $AH_display_string, %ah
        int     $0x21
        int     $0x20

        .section .rodata
no_room_text:
        .ascii  NO_ROOM_TEXT, "\r\n$"

        /* For com.ld's check that the image ends below the heap. */
        .globl  com_heap_start
        .set    com_heap_start, HEAP_START

        .section .bss
        .balign 2
        .globl  com_initial_sp
com_initial_sp:
        .space  2

        .section .note.GNU-stack, "", @progbits
