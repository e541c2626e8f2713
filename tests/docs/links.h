// The links of a Markdown document, and the anchors its headings give, as
// GitHub renders them: the documents tests follow every link of the README
// and of the pages of docs/ to a file and a heading that exist.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace docs {

struct Link {
    int line = 0;         // in its document, from 1
    std::string target;   // as written: "docs/runs.md#names-and-drives", "#set-up"
};

// The inline links and images of MARKDOWN, "[text](target)", outside code
// blocks and code spans.
std::vector<Link> links_of(const std::string& markdown);

// The anchor GitHub gives a heading's text: lower case, every character but
// letters, digits, blanks, '-' and '_' dropped, each blank a '-'.
std::string heading_anchor(const std::string& heading);

// The anchors of every heading of MARKDOWN outside code blocks; a heading
// met again gets "-1", "-2", ... as on GitHub.
std::set<std::string> anchors_of(const std::string& markdown);

}  // namespace docs
