// Where dosmachine's reports go: standard output, within one bound for every
// form (text, JSON, picture), written as the report is made so that memory
// stays small, and a write that fails is an error at once, never a report
// that ends short with status 0.
#pragma once
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>

namespace dosmachine {

// No real machine's report comes near it: past it a chain must loop, or a
// machine was made to be large.
constexpr uint64_t REPORT_BOUND = 16 * 1024 * 1024;

// The last line of a text report that passed the bound, and the value of a
// JSON report's "cut" field.
std::string cut_words();

// Thrown by a text report's stream when a line would pass the bound: the
// lines before it stand, the report's command ends with cut_words().
struct ReportCut {};

// Thrown when standard output refuses a write (a full disk, /dev/full, a
// closed descriptor).
struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ReportOut : private std::streambuf {
public:
    explicit ReportOut(int fd = 1, uint64_t bound = REPORT_BOUND);
    ReportOut(const ReportOut&) = delete;
    ReportOut& operator=(const ReportOut&) = delete;

    // Text goes here. A line that would pass the bound throws ReportCut; the
    // lines before it are kept, whole.
    std::ostream& text() { return stream_; }

    // For the forms that end well-formed (JSON, SVG): whether n more bytes
    // stay within the bound, and bytes written without the line cut.
    bool fits(uint64_t n) const { return used() + n <= bound_; }
    void put(std::string_view bytes);

    uint64_t used() const { return written_ + pending_.size(); }

    // The last words of a text report that was cut, past the bound.
    void end_cut_text();

    // Everything written out; throws OutputError when it cannot be.
    void finish();

private:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type c) override;
    void write_out(size_t n);

    int fd_;
    uint64_t bound_;
    uint64_t written_ = 0;
    std::string pending_;
    bool cut_ = false;
    std::ostream stream_;
};

// The one-line message of a command whose report was cut: "the report passed
// its bound of 16777216 bytes and is cut (a table chain that loops?)".
std::string cut_message();

}  // namespace dosmachine
