// handlemax: raising the program's own handle limit, its refusals, and the
// system file table as it was once the program has ended.
#include <gtest/gtest.h>

#include "tests/scenarios/scenario.h"
#include "tests/scenarios/versions.h"

namespace scenario {
namespace {

// Every reference count of the system file table is as before the run: the
// files the program opened were closed when it ended.
void expect_counts_restored(const Result& r)
{
    MachineState before{r.before, r.config}, after{r.after, r.config};
    for (uint16_t i = 0;; ++i) {
        FarPtr a = sft_entry_at(before, i);
        if (ptr_is_null(a))
            break;
        EXPECT_EQ(r.after.peek16(sft_entry_at(after, i)), r.before.peek16(a)) << "SFT entry " << i;
    }
}

Scenario raise(const std::string& name, uint16_t files, const std::string& request, int opened)
{
    Scenario s;
    s.name = "handlemax_" + name;
    s.program = "handlemax";
    s.args = {request};
    s.build.files = files;
    s.out = "Currently 20 max file handles\nMax file handles increased to " +
            std::to_string(uint16_t(std::stol(request))) + "\nOpened " + std::to_string(opened) + " files\n";
    s.err = "";
    s.check = expect_counts_restored;
    return s;
}

Scenario refusal(const std::string& name, std::vector<std::string> args, const std::string& message)
{
    Scenario s;
    s.name = "handlemax_" + name;
    s.program = "handlemax";
    s.args = std::move(args);
    s.out = "Currently 20 max file handles\n" + message + "\n";
    s.err = "";
    s.status = 1;
    s.check = expect_no_trace;
    return s;
}

std::vector<Scenario> handlemax_scenarios()
{
    // The program holds handles 0 to 4 from the command interpreter, and DOS
    // has AUX, CON and PRN open: a table of T handles leaves T - 5 free
    // handles, FILES=F leaves F - 3 free entries, and the loop opens the
    // smaller number of files; the report says one less.
    std::vector<Scenario> all = {
        raise("to_30_with_files_30", 30, "30", 30 - 5 - 1),
        raise("to_30_with_files_40", 40, "30", 30 - 5 - 1),
        raise("to_40_with_files_40", 40, "40", 40 - 5 - 1),
        raise("to_255_with_files_255", 255, "255", 255 - 5 - 1),
        raise("request_wraps_at_65536", 30, "65566", 30 - 5 - 1),
        refusal("equal_is_nothing_to_do", {"20"}, "nothing to do"),
        refusal("smaller_is_nothing_to_do", {"10"}, "nothing to do"),
        refusal("no_argument", {}, "nothing to do"),
        refusal("argument_without_digits", {"lots"}, "nothing to do"),
        refusal("vertical_tab_is_no_blank", {"\v30"}, "nothing to do"),
        refusal("65556_is_a_request_for_20", {"65556"}, "nothing to do"),
        refusal("above_files", {"31"}, "FILES= too low: edit CONFIG.SYS and reboot"),
        refusal("minus_one_is_65535", {"-1"}, "FILES= too low: edit CONFIG.SYS and reboot"),
    };

    // Five more entries held by another program: the entries run out before
    // the handles do.
    Scenario entries_first = raise("system_file_table_runs_out_first", 30, "30", 30 - 3 - 5 - 1);
    entries_first.craft = [](MachineState& m) {
        for (uint16_t i = 10; i < 15; ++i) {
            FarPtr e = sft_entry_at(m, i);
            m.memory.poke(e, SftEntry::ref_count, 1);
            poke_text(m.memory, field_at(e, SftEntry::fcb_name), "HELD    TXT");
            m.memory.poke(e, SftEntry::owner_psp, 0x0BAD);
        }
    };
    all.push_back(entries_first);

    // Every entry held: the very first open of the program's own file fails,
    // and the report says one less than none.
    Scenario none_opened = raise("first_open_fails", 30, "30", -1);
    none_opened.craft = [](MachineState& m) {
        for (uint16_t i = 0; !ptr_is_null(sft_entry_at(m, i)); ++i) {
            FarPtr e = sft_entry_at(m, i);
            if (m.memory.peek(e, SftEntry::ref_count) != 0)
                continue;
            m.memory.poke(e, SftEntry::ref_count, 1);
            poke_text(m.memory, field_at(e, SftEntry::fcb_name), "HELD    TXT");
            m.memory.poke(e, SftEntry::owner_psp, 0x0BAD);
        }
    };
    all.push_back(none_opened);

    // DOS 2 keeps the 20 handles in the PSP and reads no table elsewhere: a
    // request that DOS 3 grants is refused there in one line, changing nothing.
    for (const Version& v : builder_versions()) {
        if (v.major < 3) {
            for (const std::vector<std::string>& args : {std::vector<std::string>{"25"}, std::vector<std::string>{}}) {
                Scenario s = refusal(std::string("dos_2_refuses_") + (args.empty() ? "no_argument" : args[0]) + "_" +
                                         v.name,
                                     args, "");
                s.build.dos_major = v.major;
                s.build.dos_minor = v.minor;
                s.out = "DOS 2 cannot give a process more than 20 handles\n";
                all.push_back(s);
            }
            continue;
        }
        Scenario s = raise(std::string("every_version_") + v.name, 30, "25", 25 - 5 - 1);
        s.build.dos_major = v.major;
        s.build.dos_minor = v.minor;
        all.push_back(s);
    }

    return all;
}

const int registered = add(handlemax_scenarios());

}  // namespace
}  // namespace scenario
