// The DOS of one run, over an open machine: the services of
// records/services.def as the host target calls them and as the emulator's
// INT 21h reaches them, EXEC, termination and staying resident, and what the
// run may spend.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/chains.h"
#include "records/dos_errors.h"
#include "records/far_ptr.h"
#include "records/records.h"
#include "model/drive_files.h"
#include "model/host_files.h"
#include "model/layout.h"
#include "model/machine.h"

namespace model {

using ::ChainEnd;
struct RunMemory;

// 16-bit registers as INT 21h sees them.
struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
    bool carry = false;
};

// A started program as DOS EXEC leaves it.
struct Process {
    uint16_t psp = 0;               // also CS = DS = ES = SS for a .COM
    uint16_t env = 0;
    uint16_t initial_sp = 0xFFFE;   // as DOS sets it for a .COM in its block
    uint16_t block_paragraphs = 0;  // size of the program block
};

// What one run may spend beyond the program's own work: links followed
// through DOS's chains by the model's services, and bytes written to standard
// output and error. Generous for the largest real report (systab over a
// system file table of 65,535 entries writes about 4 MB) and reached within
// seconds by a chain that loops.
constexpr uint64_t RUN_STEP_BOUND = 20'000'000;
constexpr uint64_t RUN_OUTPUT_BOUND = 16 * 1024 * 1024;
// Bytes a run may write to files on mounted drives: a program that writes
// in a loop fills no disk.
constexpr uint64_t RUN_FILE_BOUND = 64 * 1024 * 1024;

// The DOS of one run, over an open machine.
class Dos {
public:
    explicit Dos(Machine& machine);
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    // EXEC: environment block, program block, PSP, inherited handles, the
    // program's DOS path after the environment (DOS 3+); the program becomes
    // the current process. program_file is the host file behind dos_path (it
    // can be opened at dos_path even when no drive holds it); with a .COM
    // image, the image is loaded at PSP:0100.
    Process exec(std::string_view dos_path, std::string_view command_tail,
                 const fs::path& program_file, const std::vector<uint8_t>* com_image);

    // Termination (AH=4Ch): close the process's handles, free its blocks,
    // back to the parent. Returns the exit status. A program that has
    // already ended (4Ch, 00h, 31h) is not ended again: the first status
    // stands.
    uint8_t terminate(uint8_t status);

    // Terminate and stay resident (AH=31h): the program block shrinks to
    // paragraphs (6 at least, as DOS takes) and the PSP's end of block
    // follows it, the environment stays, no handle is closed and no entry
    // let go; back to the parent, with status as the return code.
    void keep(uint8_t status, uint16_t paragraphs);
    // INT 27h: the same with return code 0, the block kept up to the byte
    // offset given (DX), rounded up to a paragraph.
    void keep_bytes(uint16_t bytes);

    uint16_t current_psp() const { return current_psp_; }

    // Allocation from upper memory only (the blocks from the List of Lists'
    // upper-memory link on), as LOADHIGH has DOS allocate for the program
    // it starts; off again, allocation starts at the first block.
    void allocate_high(bool on) { high_only_ = on; }

    // The memory whose bytes nobody reads: the free blocks of the memory
    // control block chain, headers included, and the free entries of the
    // system file table (reference count 0), as linear ranges in ascending
    // order, overlaps joined. Nothing when the chain of blocks is broken.
    std::vector<LinearRange> free_memory() const;

    // The drive parameter blocks never built (access flag FFh), as linear
    // ranges: DOS builds each from its disk on the first access, so what a
    // run builds there the next run would build the same.
    std::vector<LinearRange> unbuilt_dpbs() const;

    // Makes psp the current process again: a program that was running when
    // its machine's memory was taken, so that terminate() can end it.
    void resume(uint16_t psp)
    {
        current_psp_ = psp;
        program_.running = true;
    }

    // The services of records/services.def, each with its row's signature:
    // what the host target calls, and the register handlers below.
    // - create_file: a new file (an existing one cut to nothing) on a mounted
    //   drive, open for reading and writing; attributes as in a directory entry.
    // - close_file: the last close of a written file gives its directory
    //   entry, the host file, the size the system file table entry holds (a
    //   file larger than DOS can address keeps its own).
    // - write_file: a short count and no error when the host refuses bytes (a
    //   full disk), as DOS reports it.
    // - display_string: the bytes from text up to the first '$', to standard output.
    // - true_name: the name read up to its NUL, the qualified name and its NUL
    //   written to the buffer on success only.
#define DOS_SERVICE(function, result, name, parameters, arguments) result name parameters;
#include "records/services.def"

    uint16_t get_version();                              // 30h: AL major, AH minor
    uint8_t get_oem();                                   // 30h: BH
    void set_int_vector(uint8_t n, FarPtr handler);      // 25h
    // As open_handle, and what the name names is made on its drive when it
    // is missing, once DOS has an entry and a handle for it (what the model's
    // makers of machines use; no program reaches it).
    DosError open_or_create(std::string_view path, uint8_t mode, uint16_t* handle, const std::string& content);
    // What the services make on drives from here on (files, directories) is
    // told to made, which removes it again unless kept.
    void record_made(MadeOnDrive* made) { drives_.record_made(made); }
    // 48h/49h/4Ah on segments of blocks (the MCB is one paragraph below);
    // on DOS_INSUFFICIENT_MEMORY *largest holds the most that would fit.
    DosError allocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest);
    DosError free_block(uint16_t segment);
    DosError resize_block(uint16_t segment, uint16_t paragraphs, uint16_t* largest);
    // 60h (3.0+) on a name of the host's: the fully qualified name, at most
    // 127 characters.
    DosError true_name(std::string_view name, std::string* qualified);
    // The current directory of a drive (0 = A:) as function 47h gives it:
    // the path below the drive's root as its current directory structure
    // holds it, without a leading backslash; "" at the root, and for a drive
    // without a structure (every drive under DOS 2).
    std::string current_directory(uint8_t drive) const;

    // What the program writes to standard output and error (and the model's
    // notices) is held, in order, until release_output() writes it out: a
    // run writes it once the program has ended by itself, so that a run
    // stopped before (a bound, damaged tables) prints only its message. A
    // write the host refuses (a full disk) throws MachineError: the run then
    // writes nothing back, so no change lands that its report did not tell.
    void release_output();

    // The INT 21h dispatcher for the emulator: reads and sets registers.
    // Returns false when the program has ended (4Ch; exit status in
    // exit_status()). An unknown function answers carry set, AX = 1, and is
    // named in one line on standard error, counted as the program's output.
    bool int21(Regs& regs);
    uint8_t exit_status() const { return program_.exit_status; }
    // The message of a run stopped from outside the program (a fault, a
    // bound): why, and before it the first function the model does not
    // provide when the program asked for one, since what follows such a
    // call is most often its consequence. One line.
    std::string stop_message(std::string_view why) const;

    Machine& machine() { return machine_; }
    const Machine& machine() const { return machine_; }
    Memory& memory() { return machine_.memory; }
    const Layout& layout() const { return layout_; }

private:
    // The register handlers of the rows of records/services.def; false: the
    // program has ended.
#define DOS_SERVICE(function, result, name, parameters, arguments) bool int21_##name(Regs&);
#define DOS_FUNCTION(function, name) bool int21_##name(Regs&);
#include "records/services.def"

    // What the run spends against its bounds (dos_dispatch.cpp). One link of
    // a chain followed, or one slot looked at, is a step; past the run's
    // bound the run stops (MachineError). The walkers charge their links
    // themselves when they read through tables().
    void step(const char* chain, uint64_t links = 1) const;
    friend struct RunMemory;
    RunMemory tables() const;
    // Bytes for standard output (1) or error (2), counted against the run's
    // bound on output.
    void hold_output(int fd, std::string_view bytes);
    void spend_file_bytes(size_t bytes);
    uint16_t max_function() const;

    // Memory blocks (dos_memory.cpp).
    FarPtr lol() const { return machine_.config.list_of_lists; }
    uint16_t first_mcb() const;
    void refuse_broken_chain(ChainEnd end, uint16_t at, const char* doing);
    void check_mcb_chain(const char* doing);

    // The system file table and the handle tables (dos_files.cpp).
    FarPtr first_sft_block() const { return machine_.memory.peek(lol(), ListOfLists::first_sft_block); }
    FarPtr sft_entry(uint16_t sfn) const;
    uint16_t sft_ref(FarPtr e) const;
    void set_sft_ref(FarPtr e, uint16_t ref);
    void handle_table(uint16_t psp, FarPtr* table, uint16_t* count) const;
    // An open handle: its byte in the handle table, the SFN there and the
    // entry in use it names.
    struct OpenHandle {
        FarPtr slot{0};
        uint8_t sfn = HANDLE_NOT_OPEN;
        FarPtr entry{0};
    };
    FarPtr open_entry(uint8_t sfn) const;   // null: not open, no such entry, or free
    bool open_handle(uint16_t psp, uint16_t handle, OpenHandle* found) const;
    DosError free_entry_and_slot(uint16_t* sfn, FarPtr* entry, FarPtr* slot_byte, uint16_t* slot) const;
    DosError open_file(std::string_view path, uint8_t mode, uint16_t* handle, const std::string* create_content);
    struct OpenTarget;
    DosError qualify_for_open(std::string_view path, std::string* q, bool* device, bool* own) const;
    DosError open_own_file(OpenTarget* target);
    DosError open_named(const std::string& q, bool device, uint8_t mode, const std::string* create_content,
                        OpenTarget* target);
    void enter_open(uint16_t sfn, FarPtr entry, FarPtr slot_byte, uint16_t slot, uint8_t mode, OpenTarget& target,
                    uint16_t* handle);
    DosError write_host_file(uint8_t sfn, FarPtr e, uint16_t flags, std::string_view bytes, uint16_t* written);
    void fill_sft_file(FarPtr e, uint8_t mode, uint8_t drive, const std::string& fcb_name, int host_fd,
                       uint8_t attributes);
    void fill_sft_device(FarPtr e, uint8_t mode, FarPtr device);
    void release_sft(uint16_t sfn);

    // Drives and names (dos_drives.cpp).
    FarPtr cds_entry(uint8_t drive) const;
    uint8_t drive_count() const;
    bool drive_valid(uint8_t drive) const;
    FarPtr dpb_of(uint8_t drive) const;
    bool is_system_floppy(FarPtr dpb) const;
    bool holds_placeholder(FarPtr dpb) const;
    FarPtr find_device(std::string_view name8) const;
    DosError qualify(std::string_view name, std::string* out, bool* device) const;
    struct NameStart;
    DosError network_start(const std::string& name, NameStart* start) const;
    DosError drive_start(const std::string& name, NameStart* start) const;
    std::string joined_drive_path(std::string qualified) const;
    std::string cds_text(FarPtr entry) const;   // the entry's path, up to its NUL

    // The steps of EXEC, in order (dos_process.cpp).
    void check_exec(uint16_t parent, std::string_view tail, const std::vector<uint8_t>* com_image);
    std::string child_environment(uint16_t parent, std::string_view dos_path) const;
    uint16_t environment_paragraphs(const std::string& env, std::string_view dos_path) const;
    uint16_t allocate_blocks(const std::string& env, std::string_view dos_path,
                             const std::vector<uint8_t>* com_image, uint16_t* env_seg);
    void inherit_handles(uint16_t psp, uint16_t parent);
    void build_psp(uint16_t psp, uint16_t parent, uint16_t env_seg, std::string_view tail);
    void become_current(uint16_t psp, std::string_view dos_path, const fs::path& program_file);

    // The program EXEC started.
    struct Program {
        bool running = false;      // from EXEC to its termination
        uint8_t exit_status = 0;
        fs::path file;             // the host file behind the program's DOS path
        std::string dos_path;      // as qualified, upper case
    };
    // What the run has spent of its bounds.
    struct Spent {
        uint64_t steps = 0;
        uint64_t output_bytes = 0;
        uint64_t file_bytes = 0;
    };
    // The host file behind an open SFT entry.
    struct OpenedFile {
        HostFd fd;                            // open for writing only when DOS opened it so
        bool read_only_when_closed = false;   // created with the read-only attribute
    };

    Machine& machine_;
    Layout layout_;
    uint16_t current_psp_;
    bool high_only_ = false;
    Program program_;
    mutable Spent spent_;
    std::vector<std::pair<int, std::string>> held_output_;   // by stream, in order
    std::string unprovided_;                                  // the first function asked for and not provided
    std::map<uint16_t, OpenedFile> files_;                    // by SFN
    DriveFiles drives_;
};

}  // namespace model
