/*
 * Buffers a report in pending_ and writes it to a descriptor in pieces. Formatted text passes
 * through stream_ into xsputn, which keeps whole lines within bound_ and throws ReportCut at the
 * first line too many. put appends bytes without checking the bound, which a caller can test first
 * with fits. Both hand full pieces to write_out; finish has to come last, since it sends whatever
 * is still pending.
 */
#include "dosmachine/report_out.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace dosmachine {

namespace {

// Written out a piece at a time, so that a report is never held whole.
constexpr size_t PIECE = 64 * 1024;

}  // namespace

std::string cut_words() { return "more than " + std::to_string(REPORT_BOUND) + " bytes: the report is cut here"; }

std::string cut_message()
{
    return "the report passed its bound of " + std::to_string(REPORT_BOUND) + " bytes and is cut (a table chain that loops?)";
}

ReportOut::ReportOut(int fd, uint64_t bound) : fd_(fd), bound_(bound), stream_(this)
{
    // What went to standard output before comes first.
    std::cout.flush();
    std::fflush(stdout);
    // An ostream swallows what its buffer throws unless badbit is in its exception mask; with it,
    // ReportCut and OutputError reach the code that writes the text.
    stream_.exceptions(std::ios::badbit);
}

void ReportOut::write_out(size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd_, pending_.data() + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            int e = w < 0 ? errno : ENOSPC;
            // Dropped so that a later finish does not try the same bytes again.
            pending_.clear();
            throw OutputError(std::string("standard output cannot be written: ") + std::strerror(e));
        }
        done += size_t(w);
    }
    written_ += n;
    pending_.erase(0, n);
}

std::streamsize ReportOut::xsputn(const char* s, std::streamsize n)
{
    if (cut_) throw ReportCut{};
    pending_.append(s, size_t(n));
    if (written_ + pending_.size() > bound_) {
        // Whole lines only: the rest of the last one goes.
        size_t room = size_t(bound_ - written_);
        // With room 10 and the last newline in reach at index 3, bytes 0 to 3 stay; with no
        // newline in reach, all of pending_ goes.
        size_t keep = room ? pending_.rfind('\n', room - 1) : std::string::npos;
        pending_.resize(keep == std::string::npos ? 0 : keep + 1);
        cut_ = true;
        throw ReportCut{};
    }
    if (pending_.size() >= PIECE) {
        // The unfinished line stays in pending_, where a cut can still remove it.
        size_t line_end = pending_.rfind('\n');
        if (line_end != std::string::npos) write_out(line_end + 1);
    }
    return n;
}

ReportOut::int_type ReportOut::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
}

void ReportOut::put(std::string_view bytes)
{
    pending_.append(bytes);
    if (pending_.size() >= PIECE) write_out(pending_.size());
}

void ReportOut::end_cut_text() { pending_ += "report: " + cut_words() + "\n"; }

void ReportOut::finish() { write_out(pending_.size()); }

}  // namespace dosmachine
