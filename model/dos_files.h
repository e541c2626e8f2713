// Files of a run's DOS: the system file table and the handle tables, and
// create, open, close and write (INT 21h 3Ch, 3Dh, 3Eh, 40h) of devices and
// of files on mounted host directories, with the host file behind each open
// entry.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "records/dos_errors.h"
#include "records/far_ptr.h"
#include "records/records.h"
#include "model/dos_part.h"
#include "model/host_files.h"

namespace model {

class FileTables : private DosPart {
public:
    explicit FileTables(Dos& dos) : DosPart(dos) {}

    // The services of their rows in records/services.def (model/dos.h):
    // - create_file: a new file (an existing one cut to nothing) on a mounted
    //   drive, open for reading and writing; attributes as in a directory entry.
    // - close_file: the last close of a written file gives its directory
    //   entry, the host file, the size the system file table entry holds (a
    //   file larger than DOS can address keeps its own).
    // - write_file: a short count and no error when the host refuses bytes (a
    //   full disk), as DOS reports it.
    uint16_t create_file(const char* path, uint16_t attributes, uint16_t* handle);
    uint16_t open_handle(const char* path, uint8_t mode, uint16_t* handle);
    uint16_t close_file(uint16_t handle);
    uint16_t write_file(uint16_t handle, const char* bytes, uint16_t length, uint16_t* written);
    // As open_handle, and what the name names is made on its drive when it
    // is missing, once DOS has an entry and a handle for it (what the model's
    // makers of machines use; no program reaches it).
    DosError open_or_create(std::string_view path, uint8_t mode, uint16_t* handle, const std::string& content);

    FarPtr first_sft_block() const { return machine_.memory.peek(lol(), ListOfLists::first_sft_block); }
    FarPtr sft_entry(uint16_t sfn) const;   // null: no such entry
    uint16_t sft_ref(FarPtr e) const;
    void set_sft_ref(FarPtr e, uint16_t ref);
    FarPtr open_entry(uint8_t sfn) const;   // null: not open, no such entry, or free
    void handle_table(uint16_t psp, FarPtr* table, uint16_t* count) const;
    // An entry let go of (its count 0): its host file is closed.
    void release_sft(uint16_t sfn);

private:
    // An open handle: its byte in the handle table, the SFN there and the
    // entry in use it names.
    struct OpenHandle {
        FarPtr slot{0};
        uint8_t sfn = HANDLE_NOT_OPEN;
        FarPtr entry{0};
    };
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

    // The host file behind an open SFT entry.
    struct OpenedFile {
        HostFd fd;                            // open for writing only when DOS opened it so
        bool read_only_when_closed = false;   // created with the read-only attribute
    };
    std::map<uint16_t, OpenedFile> files_;   // by SFN
};

}  // namespace model
