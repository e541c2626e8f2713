// Processes of a run's DOS: EXEC, termination (INT 21h 4Ch, 00h), staying
// resident (31h, INT 27h), and the current process.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/dos_part.h"

namespace model {

// A started program as DOS EXEC leaves it.
struct Process {
    uint16_t psp = 0;               // also CS = DS = ES = SS for a .COM
    uint16_t env = 0;
    uint16_t initial_sp = 0xFFFE;   // as DOS sets it for a .COM in its block
    uint16_t block_paragraphs = 0;  // size of the program block
};

class Processes : private DosPart {
public:
    explicit Processes(Dos& dos);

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
    uint8_t exit_status() const { return program_.exit_status; }

    // Makes psp the current process again: a program that was running when
    // its machine's memory was taken, so that terminate() can end it.
    void resume(uint16_t psp)
    {
        current_psp_ = psp;
        program_.running = true;
    }

    // The program EXEC started.
    struct Program {
        bool running = false;      // from EXEC to its termination
        uint8_t exit_status = 0;
        fs::path file;             // the host file behind the program's DOS path
        std::string dos_path;      // as qualified, upper case
    };
    const Program& program() const { return program_; }

private:
    // The steps of EXEC, in order.
    void check_exec(uint16_t parent, std::string_view tail, const std::vector<uint8_t>* com_image);
    std::string child_environment(uint16_t parent, std::string_view dos_path) const;
    uint16_t environment_paragraphs(const std::string& env, std::string_view dos_path) const;
    uint16_t allocate_blocks(const std::string& env, std::string_view dos_path,
                             const std::vector<uint8_t>* com_image, uint16_t* env_seg);
    void inherit_handles(uint16_t psp, uint16_t parent);
    void build_psp(uint16_t psp, uint16_t parent, uint16_t env_seg, std::string_view tail);
    void become_current(uint16_t psp, std::string_view dos_path, const fs::path& program_file);
    // What termination and staying resident both do last: the vectors the
    // PSP saved put back.
    void restore_vectors(uint16_t psp);

    uint16_t current_psp_;
    Program program_;
};

}  // namespace model
