// The README's examples, run as a reader would run them.  An example is a
// fenced block marked `igor` (statements, run in a fresh host with the
// plug-in) followed by a fenced block marked `output` (what they print).
// The examples name https://httpbin.org and files under /tmp/; here they
// run against the test run's httpbin and in a folder of the test's own, and
// the output is read back in the README's terms.  In the expected output,
// "..." within a line stands for any text, and a line of "..." alone for
// any number of lines.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "tests/support/case_names.h"
#include "tests/support/support.h"

namespace {

constexpr std::string_view kPublicServer = "https://httpbin.org";
constexpr std::string_view kExampleFolder = "/tmp/";

struct Example {
    std::string name;  // the block's first comment, else its place
    std::string statements;
    std::string output;
    int line = 0;  // where the block starts in README.md
};

std::vector<std::string> readmeLines() {
    std::ifstream in(SOURCE_DIR "/README.md", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The body of the fenced block that opens at lines[at] (its fence line),
// leaving `at` on the closing fence.
std::string fencedBody(const std::vector<std::string>& lines, std::size_t& at) {
    std::string body;
    for (++at; at < lines.size() && lines[at].rfind("```", 0) != 0; ++at) body += lines[at] + "\n";
    return body;
}

std::string exampleName(const std::string& statements, std::size_t index) {
    std::string name = std::to_string(index) + "_";
    if (statements.rfind("// ", 0) == 0) name += statements.substr(3, statements.find('\n') - 3);
    return name;
}

// Every `igor` block with the `output` block after it (a missing one leaves
// the output empty, which fails that example).
std::vector<Example> readmeExamples() {
    const std::vector<std::string> lines = readmeLines();
    std::vector<Example> examples;
    for (std::size_t at = 0; at < lines.size(); ++at) {
        if (lines[at] != "```igor") continue;
        Example example;
        example.line = static_cast<int>(at) + 1;
        example.statements = fencedBody(lines, at);
        std::size_t next = at + 1;
        while (next < lines.size() && lines[next].empty()) ++next;
        if (next < lines.size() && lines[next] == "```output") {
            at = next;
            example.output = fencedBody(lines, at);
        }
        example.name = exampleName(example.statements, examples.size() + 1);
        examples.push_back(example);
    }
    return examples;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One line against an expected line in which "..." stands for any text.
bool lineMatches(std::string_view line, std::string_view expected) {
    const std::size_t gap = expected.find("...");
    if (gap == std::string_view::npos) return line == expected;
    const std::string_view head = expected.substr(0, gap);
    if (line.substr(0, head.size()) != head) return false;
    const std::string_view rest = expected.substr(gap + 3);
    for (std::size_t from = head.size(); from <= line.size(); ++from) {
        if (lineMatches(line.substr(from), rest)) return true;
    }
    return false;
}

bool outputMatches(const std::vector<std::string>& lines, std::size_t at,
                   const std::vector<std::string>& expected, std::size_t want) {
    if (want == expected.size()) return at == lines.size();
    if (expected[want] == "...") {
        for (std::size_t skip = at; skip <= lines.size(); ++skip) {
            if (outputMatches(lines, skip, expected, want + 1)) return true;
        }
        return false;
    }
    return at < lines.size() && lineMatches(lines[at], expected[want]) &&
           outputMatches(lines, at + 1, expected, want + 1);
}

// gtest shows a failing case by its place in the README.
void PrintTo(const Example& example, std::ostream* out) {
    *out << "README.md line " << example.line;
}

class ReadmeExample : public ::testing::TestWithParam<Example> {};

TEST_P(ReadmeExample, PrintsWhatTheReadmeShows) {
    const Example& example = GetParam();
    SCOPED_TRACE("README.md line " + std::to_string(example.line));
    const std::string server = testsupport::server("HTTPBIN");
    const std::string folder = testsupport::tempDir().generic_string() + "/";
    std::string statements = example.statements;
    replaceAll(statements, kPublicServer, server);
    replaceAll(statements, kExampleFolder, folder);

    xophost::Host host(testsupport::netfetchOptions());
    xophost::Outcome outcome = host.run(statements);
    EXPECT_EQ(outcome.code, 0) << outcome.error;
    replaceAll(outcome.output, server, kPublicServer);
    replaceAll(outcome.output, folder, kExampleFolder);
    EXPECT_FALSE(example.output.empty()) << "no ```output block after the example";
    EXPECT_TRUE(outputMatches(splitLines(outcome.output), 0, splitLines(example.output), 0))
        << "printed:\n"
        << outcome.output << "README shows:\n"
        << example.output;
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeExample, ::testing::ValuesIn(readmeExamples()),
                         testsupport::CaseName{});

// An example runs here only against the servers the test maps: every URL it
// names is httpbin.org's, or one whose host the name system never knows
// (.invalid).
constexpr std::string_view kLocalUrls[] = {kPublicServer, "https://no-such-host.invalid/"};

TEST(Readme, ExamplesNameNoOtherServer) {
    const std::vector<Example> examples = readmeExamples();
    ASSERT_GE(examples.size(), 10u) << "the README's examples were not found";
    for (const Example& example : examples) {
        for (std::size_t at = example.statements.find("://"); at != std::string::npos;
             at = example.statements.find("://", at + 3)) {
            const std::size_t start = example.statements.rfind('"', at) + 1;
            const std::string url = example.statements.substr(start);
            bool mapped = false;
            for (std::string_view prefix : kLocalUrls) mapped = mapped || url.rfind(prefix, 0) == 0;
            EXPECT_TRUE(mapped) << "README.md line " << example.line << ": "
                                << url.substr(0, at - start + 20);
        }
    }
}

TEST(Readme, OutputPatterns) {
    EXPECT_TRUE(lineMatches("0 200 hello", "0 200 hello"));
    EXPECT_TRUE(lineMatches("version:7.88.1;host:x", "version:...;host:..."));
    EXPECT_FALSE(lineMatches("0 404", "0 200"));
    EXPECT_FALSE(lineMatches("0 200 x", "0 200"));
    EXPECT_TRUE(outputMatches({"a", "b", "c"}, 0, {"a", "...", "c"}, 0));
    EXPECT_TRUE(outputMatches({"a", "c"}, 0, {"a", "...", "c"}, 0));
    EXPECT_FALSE(outputMatches({"a", "b"}, 0, {"a", "...", "c"}, 0));
}

}  // namespace
