/* A master boot record of our own for the hard disk images: it moves itself
   from 0000:7C00 to 0000:0600, reads the first sector of the active
   partition (CHS from its entry) to 0000:7C00 and jumps there with DL, the
   BIOS drive number, as it came and DS:SI at the partition's entry, as a
   boot record expects. No active partition or a failed read: INT 18h. */
        .code16
        .text
        .globl  _start
_start:
        cli
        xorw    %ax, %ax
        movw    %ax, %ss
        movw    $0x7C00, %sp
        movw    %ax, %ds
        movw    %ax, %es
        sti
        cld
        movw    $0x7C00, %si
        movw    $0x0600, %di
        movw    $256, %cx
        rep movsw
        ljmp    $0, $(0x0600 + moved - _start)
moved:
        movw    $(0x0600 + 0x1BE), %si
        movw    $4, %cx
1:      cmpb    $0x80, (%si)
        je      2f
        addw    $16, %si
        loop    1b
        int     $0x18
2:      movb    1(%si), %dh
        movw    2(%si), %cx
        movw    $0x7C00, %bx
        movw    $0x0201, %ax
        int     $0x13
        jc      3f
        cmpw    $0xAA55, 0x7DFE
        jne     3f
        ljmp    $0, $0x7C00
3:      int     $0x18
