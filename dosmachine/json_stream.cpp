#include "dosmachine/json_stream.h"

namespace dosmachine {

namespace {

using Json = nlohmann::ordered_json;

// Room kept for the brackets that close the document and its "cut" field.
constexpr uint64_t CLOSING = 4096;

std::string dumped(const Json& value)
{
    // Should a byte that is not UTF-8 slip through, it is replaced, not fatal.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

JsonStream::JsonStream(ReportOut& out) : out_(out) {}

// ",\n    \"key\": TEXT", its lines indented to the depth; false past the bound.
bool JsonStream::element(const char* key, const std::string& text)
{
    if (cut_) return false;
    std::string indent(2 * open_.size(), ' ');
    std::string s;
    if (!open_.empty()) {
        s = open_.back().any ? ",\n" : "\n";
        s += indent;
    }
    if (key) s += dumped(Json(key)) + ": ";
    for (char c : text) {
        s += c;
        if (c == '\n') s += indent;
    }
    if (!out_.fits(s.size() + CLOSING)) {
        cut_ = true;
        return false;
    }
    out_.put(s);
    if (!open_.empty()) open_.back().any = true;
    return true;
}

void JsonStream::open(const char* key, char bracket)
{
    if (element(key, std::string(1, bracket))) open_.push_back({bracket == '{' ? '}' : ']', false});
}

void JsonStream::begin_object(const char* key) { open(key, '{'); }
void JsonStream::begin_array(const char* key) { open(key, '['); }

void JsonStream::end()
{
    if (cut_ || open_.empty()) return;
    Open o = open_.back();
    open_.pop_back();
    out_.put(o.any ? "\n" + std::string(2 * open_.size(), ' ') + o.close : std::string(1, o.close));
}

void JsonStream::field(const char* key, const Json& value) { element(key, dumped(value)); }
void JsonStream::item(const Json& value) { element(nullptr, dumped(value)); }

void JsonStream::finish()
{
    bool was_cut = cut_;
    cut_ = false;
    while (open_.size() > 1) end();
    if (was_cut && !open_.empty()) {
        std::string s = std::string(open_.back().any ? ",\n" : "\n") + "  \"cut\": " + dumped(Json(cut_words()));
        out_.put(s);
        open_.back().any = true;
    }
    end();
    out_.put("\n");
    cut_ = was_cut;
}

}  // namespace dosmachine
