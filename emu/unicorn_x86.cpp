// Unicorn's static archive holds every processor it emulates, and its uc_open
// names the set-up of each; linked whole, the other nine families (their
// translators, helper tables and CPU definitions) are two thirds of
// dosmachine's 70 MB, and every start of it relocates their megabyte of
// pointer tables. Only the x86 in 16-bit mode is ever opened here, so the
// others are answered by these weak definitions: the linker takes no member
// of the archive for a name already defined, and where a member is taken all
// the same (an archive that lays them out otherwise), its definition is the
// one kept. None of these is ever called.
#include <cstdlib>

// uc_open calls uc_init_<family>; uc_reg_read and uc_reg_write, on an
// engine of that family, reg_read_<family> and reg_write_<family>.
#define DOSINT_UNOPENED_ARCH(name)                                                 \
    extern "C" __attribute__((weak)) void uc_init_##name() { std::abort(); }    \
    extern "C" __attribute__((weak)) void reg_read_##name() { std::abort(); }   \
    extern "C" __attribute__((weak)) void reg_write_##name() { std::abort(); }

DOSINT_UNOPENED_ARCH(aarch64)
DOSINT_UNOPENED_ARCH(arm)
DOSINT_UNOPENED_ARCH(m68k)
DOSINT_UNOPENED_ARCH(mips)
DOSINT_UNOPENED_ARCH(mips64)
DOSINT_UNOPENED_ARCH(mips64el)
DOSINT_UNOPENED_ARCH(mipsel)
DOSINT_UNOPENED_ARCH(ppc)
DOSINT_UNOPENED_ARCH(ppc64)
DOSINT_UNOPENED_ARCH(riscv32)
DOSINT_UNOPENED_ARCH(riscv64)
DOSINT_UNOPENED_ARCH(s390x)
DOSINT_UNOPENED_ARCH(sparc)
DOSINT_UNOPENED_ARCH(sparc64)
DOSINT_UNOPENED_ARCH(tricore)
