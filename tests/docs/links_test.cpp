// The README and the pages of docs/ hold together: every link leads to a
// file of the checkout, and to a heading of it where it names one, and the
// README links every page, so that a page moved or a heading renamed shows.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/docs/commands.h"
#include "tests/docs/links.h"

namespace fs = std::filesystem;

namespace docs {
namespace {

// Paths relative to the source tree, the form that source_path takes and resolved gives back.
std::vector<std::string> documents()
{
    std::vector<std::string> all = {"README.md"};
    for (const std::string& page : doc_pages()) all.push_back(page);
    return all;
}

// Such targets are not followed, so the tests need no network. The rfind from 0 matches "mailto:"
// at the start only.
bool external(const std::string& target)
{
    return target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0;
}

// TARGET, a link of DOCUMENT, as a path of the checkout ("docs/runs.md").
std::string resolved(const std::string& document, const std::string& target)
{
    // Without a '#', find gives npos and the whole target is kept; "#set-up" leaves an empty file,
    // which means the document itself.
    std::string file = target.substr(0, target.find('#'));
    if (file.empty()) return document;
    // A link is relative to its document's directory: "../README.md" in docs/json.md becomes
    // docs/../README.md, then README.md. Normalizing works on the text alone, so the result can be
    // compared with the names from doc_pages.
    return (fs::path(document).parent_path() / file).lexically_normal().string();
}

TEST(DocumentLinks, LeadToFilesAndHeadings)
{
    for (const std::string& document : documents()) {
        for (const Link& link : links_of(read_file(source_path(document)))) {
            if (external(link.target)) continue;
            // Each failure below then tells the document, the line and the target.
            SCOPED_TRACE(document + ":" + std::to_string(link.line) + ": " + link.target);
            std::string file = resolved(document, link.target);
            // A missing file ends the test here, since its headings could not be read below; a
            // missing heading is only noted and the next links are still followed.
            ASSERT_TRUE(fs::exists(source_path(file))) << file << " is no file of the checkout";
            size_t hash = link.target.find('#');
            if (hash == std::string::npos) continue;
            ASSERT_EQ(fs::path(file).extension(), ".md") << "a heading of a file that is no document";
            std::set<std::string> anchors = anchors_of(read_file(source_path(file)));
            EXPECT_TRUE(anchors.count(link.target.substr(hash + 1))) << file << " has no such heading";
        }
    }
}

// Targets are resolved before they are compared, so a link to a heading of a page counts as a link
// to that page.
TEST(DocumentLinks, ReadmeLinksEveryPage)
{
    std::set<std::string> linked;
    for (const Link& link : links_of(read_file(source_path("README.md"))))
        if (!external(link.target)) linked.insert(resolved("README.md", link.target));
    // With no pages the loop below would pass without checking anything.
    ASSERT_FALSE(doc_pages().empty());
    for (const std::string& page : doc_pages()) EXPECT_TRUE(linked.count(page)) << "the README links no " << page;
}

struct AnchorCase {
    const char* name;
    const char* heading;
    const char* anchor;
};

// GoogleTest finds this by the argument's type and shows the case's name instead of the bytes of
// the struct.
void PrintTo(const AnchorCase& c, std::ostream* os) { *os << c.name; }

class HeadingAnchors : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(HeadingAnchors, AsGitHubMakesThem)
{
    EXPECT_EQ(heading_anchor(GetParam().heading), GetParam().anchor);
}

// In "show --svg" the blank turns into a third '-' before the two that are kept; colons, dots,
// commas and backticks leave nothing behind.
const AnchorCase anchor_cases[] = {
    {"words", "Running on DOS", "running-on-dos"},
    {"code_and_colon", "Machines: `dosmachine`", "machines-dosmachine"},
    {"hyphen_kept", "Set-up", "set-up"},
    {"dot_and_comma_dropped", "run: a .COM under the emulator, in full", "run-a-com-under-the-emulator-in-full"},
    {"double_dash_kept", "show --svg", "show---svg"},
};

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HeadingAnchors, ::testing::ValuesIn(anchor_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers what is taken, a link and an image on one line, and what is not: spans of one and of two
// backticks and a fenced block.
TEST(DocumentLinksOf, InlineLinksOutsideCode)
{
    std::vector<Link> links = links_of(
        "See [runs](docs/runs.md#one-run) and ![a map](docs/memory-map.svg).\n"
        "Not `[a](code.md)` nor ``[b](`code`.md)``:\n"
        "```sh\necho [b](fenced.md)\n```\n"
        "[c](#set-up)\n");
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].target, "docs/runs.md#one-run");
    EXPECT_EQ(links[0].line, 1);
    EXPECT_EQ(links[1].target, "docs/memory-map.svg");
    EXPECT_EQ(links[2].target, "#set-up");
    EXPECT_EQ(links[2].line, 6);
}

// The '#' line inside the fence and "#no", which has no blank, must add nothing to the set.
TEST(DocumentLinksOf, HeadingsMetAgainAreNumbered)
{
    std::set<std::string> anchors = anchors_of("# A\n## Keys\ntext\n## Keys\n```sh\n# not a heading\n```\n#no\n");
    EXPECT_EQ(anchors, (std::set<std::string>{"a", "keys", "keys-1"}));
}

}  // namespace
}  // namespace docs
