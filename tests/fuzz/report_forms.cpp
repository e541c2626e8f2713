/*
 * Judges the output of one run of a report and names the first thing wrong with it, "" standing
 * for nothing wrong. judge_report reads the output file and picks a judge by the form's name:
 * xmllint for the pictures, a shape check for the JSON, character and line checks for the text.
 * The judges for diff split again on whether one machine was given twice or two were compared.
 * Several judges also hold the exit status against the content, so the caller must pass the status
 * of the very run that wrote the file. have_xmllint tries the same child process on a tiny
 * document, to tell a missing tool from a bad picture.
 */
#include "tests/fuzz/report_forms.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

namespace fuzz {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t MAX_FINDING_LINES = 10001;   // the findings' bound and the line that says so

// A file that cannot be opened reads as "", the same as an empty one.
std::string read_all(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// xmllint --noout on the file: its status, output thrown away.
int xmllint(const fs::path& file)
{
    pid_t child = fork();
    if (child == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // execlp returns only when it fails, so the line after it is reached just when xmllint
        // could not be started. _exit then ends the child without flushing stdio buffers copied
        // from the parent, which would print their content twice.
        execlp("xmllint", "xmllint", "--noout", "--nonet", file.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // An xmllint killed by a signal has no exit status; 128 keeps that from passing for the 0 of a
    // well-formed file.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A control byte other than the newline, or bytes that are not UTF-8.
std::string text_fault(const std::string& s)
{
    // The cast matters where char is signed: byte C3h would be negative there, less than 20h, and
    // every accented letter would count as a control byte. Tab and carriage return are faults too.
    auto bad = std::find_if(s.begin(), s.end(), [](char c) { return (uint8_t(c) < 0x20 && c != '\n') || c == 0x7F; });
    if (bad != s.end()) return "a control byte " + std::to_string(uint8_t(*bad)) + " at " + std::to_string(bad - s.begin());
    // dump() serves as the UTF-8 check: with its default error handler it throws on a string that
    // is not valid UTF-8. The text it makes is dropped.
    try {
        (void)json(s).dump();
    } catch (const json::exception&) {
        return "bytes that are not UTF-8";
    }
    return "";
}

std::string show_json_fault(const json& d)
{
    // is_object() has to come first, as indexing any other kind of value by a key throws.
    if (!d.is_object() || d["schema"] != "dosint.show/1" || !d["machine"].is_string()) return "not {schema, machine, ...}";
    for (const char* table : {"facts", "bios", "list_of_lists", "devices", "dpbs", "sft", "mcbs"})
        if (!d[table].is_object()) return std::string("no table ") + table;
    if (!d["processes"].is_array() || !d["vectors"].is_array() || d["vectors"].size() != 256) return "no processes or vectors";
    return "";
}

std::string check_json_fault(const json& d, int status)
{
    if (!d.is_object() || !d["machine"].is_string() || !d["findings"].is_array()) return "not {machine, findings}";
    for (const json& f : d["findings"])
        if (!f.is_object() || !f["address"].is_string() || !f["record"].is_string() || !f["finding"].is_string())
            return "a finding not {address, record, finding}";
    // Status 1 and a non-empty list must go together: status 1 with 0 findings is a fault, and so
    // is status 0 with 3.
    if ((status == 1) != !d["findings"].empty()) return "status " + std::to_string(status) + " with " +
                                                        std::to_string(d["findings"].size()) + " findings";
    if (d["findings"].size() > MAX_FINDING_LINES) return "findings past the bound";
    return "";
}

// A machine compared with itself, however damaged: the tables agree and no
// byte differs.
std::string diff_self_fault(const std::string& form, const std::string& out, int status)
{
    if (status != 0) return "status " + std::to_string(status) + " for a machine against itself";
    if (form == "diff") return out.empty() ? "" : "differences of a machine from itself";
    // With false as its last argument parse does not throw; malformed text comes back as a
    // discarded value.
    json d = json::parse(out, nullptr, false);
    if (d.is_discarded()) return "output that is not JSON";
    if (!d.is_object() || d["schema"] != "dosint.diff/1" || !d["a"].is_string() || d["a"] != d["b"])
        return "not {schema, a, b, ...} with a and b the machine";
    if (d["tables_differ"] != false || d["differences"] != json::array() || d["bytes"] != json::array())
        return "differences of a machine from itself";
    return "";
}

// Two different machines: the document's shape, and the status as its
// tables differ; the text is judged as every report's.
std::string diff_two_fault(const std::string& form, const std::string& out, int status)
{
    if (form == "diff") return text_fault(out);
    json d = json::parse(out, nullptr, false);
    if (d.is_discarded()) return "output that is not JSON";
    if (!d.is_object() || d["schema"] != "dosint.diff/1" || !d["a"].is_string() || !d["b"].is_string() || d["a"] == d["b"])
        return "not {schema, a, b, ...} with a and b the two machines";
    if (!d["tables_differ"].is_boolean() || d["tables_differ"] != (status == 1)) return "tables_differ against the status";
    // Faulty when both sides agree: an empty list with status 1, or a filled one with status 0.
    if (!d["differences"].is_array() || (d["differences"].empty() == (status == 1))) return "differences against the status";
    for (const json& x : d["differences"])
        for (const char* key : {"table", "key", "change", "details"})
            if (!x.is_object() || !x[key].is_string()) return std::string("a difference without its ") + key;
    if (d.contains("cut")) return "a cut report with status " + std::to_string(status);
    return "";
}

std::string check_text_fault(const std::string& out, int status)
{
    if ((status == 1) != !out.empty()) return "status " + std::to_string(status) + " with output of " +
                                              std::to_string(out.size()) + " bytes";
    // The whole line must match, with upper-case hex and two spaces after the address: "0A1B:0000
    // Device header: x" passes, "0a1b:0000  Device header: x" does not. An empty line fails as
    // well.
    static const std::regex line("[0-9A-F]{4}:[0-9A-F]{4}  [A-Za-z ]+: [^\n]*");
    std::istringstream in(out);
    size_t n = 0;
    for (std::string l; std::getline(in, l); ++n)
        if (!std::regex_match(l, line)) return "a line not \"SSSS:OOOO  record: finding\": " + l.substr(0, 200);
    if (n > MAX_FINDING_LINES) return std::to_string(n) + " lines of findings, past the bound";
    return "";
}

}  // namespace

// judge_report chooses by these names, so a renamed form changes judge: "show --json" under
// another name would be checked as plain text.
const std::vector<ReportForm>& report_forms()
{
    static const std::vector<ReportForm> forms = {
        {"show", {"show"}}, {"show --svg", {"show", "--svg"}},
        {"show --svg --scale linear", {"show", "--svg", "--scale", "linear"}}, {"show --json", {"show", "--json"}},
        {"check", {"check"}}, {"check --json", {"check", "--json"}},
        {"diff", {"diff"}, true}, {"diff --json", {"diff", "--json"}, true},
    };
    return forms;
}

const std::vector<std::string>& hostile_names()
{
    // The literal after \x9B is split because a hex escape takes every hex digit that follows, and
    // would swallow the 2.
    static const std::vector<std::string> names = {
        "m\n\nFake\n  line", "m\x1B[2J", "m\xFF", "m<&>\"'&amp;", "m\xC2\x9B" "2J", "m\x07\x7F",
    };
    return names;
}

bool have_xmllint()
{
    // mkstemp writes the name it chose over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/dosint-xmllint-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return false;
    // The write leaves out the terminating NUL, 5 bytes of the array's 6, since a NUL is not
    // allowed in XML.
    const char doc[] = "<a/>\n";
    bool wrote = write(fd, doc, sizeof doc - 1) == ssize_t(sizeof doc - 1);
    close(fd);
    bool works = wrote && xmllint(tmpl) == 0;
    unlink(tmpl);
    return works;
}

std::string judge_report(const ReportForm& form, int status, const fs::path& out, bool two)
{
    std::string text = read_all(out);
    // The prefix test takes in the form with --scale too. xmllint reads the file itself, not the
    // text read above.
    if (form.name.rfind("show --svg", 0) == 0) {
        if (status != 0) return "status " + std::to_string(status) + " for a picture";
        return xmllint(out) == 0 ? "" : "a picture that is not well-formed XML (xmllint)";
    }
    if (form.twice) return two ? diff_two_fault(form.name, text, status) : diff_self_fault(form.name, text, status);
    if (form.name == "show --json" || form.name == "check --json") {
        json d = json::parse(text, nullptr, false);
        if (d.is_discarded()) return "output that is not JSON";
        return form.name == "show --json" ? show_json_fault(d) : check_json_fault(d, status);
    }
    std::string fault = text_fault(text);
    if (fault.empty() && form.name == "check") fault = check_text_fault(text, status);
    return fault;
}

}  // namespace fuzz
