// A JSON document written as it is made, element by element, within the
// report's bound: the same text as the whole document indented by two, or,
// past the bound, the elements that fit, every array and object closed, and
// a last field "cut" in the outermost object saying so.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dosmachine/report_out.h"

namespace dosmachine {

class JsonStream {
public:
    explicit JsonStream(ReportOut& out);

    // An object or an array, under a key inside an object, or as an element.
    void begin_object(const char* key = nullptr);
    void begin_array(const char* key = nullptr);
    void end();

    void field(const char* key, const nlohmann::ordered_json& value);
    void item(const nlohmann::ordered_json& value);

    // Past the bound nothing more is written: the caller may stop making it.
    bool cut() const { return cut_; }

    // Closes what is open, with the "cut" field when the bound was met.
    void finish();

private:
    bool element(const char* key, const std::string& text);
    void open(const char* key, char bracket);

    ReportOut& out_;
    struct Open {
        char close;
        bool any;
    };
    std::vector<Open> open_;
    bool cut_ = false;
};

}  // namespace dosmachine
