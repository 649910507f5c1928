// The Windows build's test main: runs the suite as gtest_main does, but
// leaves out the tests that skipped.txt names, each with the reason it
// gives, printed the way a skipped test is reported so that ctest counts it
// as skipped.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Skip {
    std::string pattern;
    std::string reason;
};

// gtest's filter patterns: * any run of characters, ? any one.
bool matches(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) return name.empty();
    if (pattern[0] == '*')
        return matches(pattern.substr(1), name) ||
               (!name.empty() && matches(pattern, name.substr(1)));
    return !name.empty() && (pattern[0] == '?' || pattern[0] == name[0]) &&
           matches(pattern.substr(1), name.substr(1));
}

bool matchesAny(std::string_view patterns, std::string_view name) {
    size_t start = 0;
    while (start <= patterns.size()) {
        size_t end = patterns.find(':', start);
        if (end == std::string_view::npos) end = patterns.size();
        if (matches(patterns.substr(start, end - start), name)) return true;
        start = end + 1;
    }
    return false;
}

// Whether the filter given on the command line selects the test.
bool selected(std::string_view filter, std::string_view name) {
    const size_t dash = filter.find('-');
    std::string_view positive = filter.substr(0, dash);
    if (positive.empty()) positive = "*";
    if (!matchesAny(positive, name)) return false;
    return dash == std::string_view::npos || !matchesAny(filter.substr(dash + 1), name);
}

// Lines "PATTERN REASON"; # starts a comment line.
std::vector<Skip> readSkipList(const std::string& path, bool* readable) {
    std::vector<Skip> skips;
    std::ifstream in(path);
    *readable = in.is_open();
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t blank = line.find_first_of(" \t");
        if (line.empty() || line[0] == '#' || blank == std::string::npos) continue;
        const size_t reason = line.find_first_not_of(" \t", blank);
        skips.push_back({line.substr(0, blank), line.substr(reason)});
    }
    return skips;
}

const Skip* skipFor(const std::vector<Skip>& skips, const std::string& name) {
    for (const Skip& skip : skips)
        if (matches(skip.pattern, name)) return &skip;
    return nullptr;
}

// Reports each selected test that the list skips and adds it to the filter's
// negative patterns.
void leaveOutSkipped(const std::vector<Skip>& skips) {
    const std::string filter = GTEST_FLAG_GET(filter);
    std::string leftOut;
    const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < tests.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *tests.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const std::string name = std::string(suite.name()) + "." + suite.GetTestInfo(t)->name();
            const Skip* skip = selected(filter, name) ? skipFor(skips, name) : nullptr;
            if (!skip) continue;
            std::cout << "[  SKIPPED ] " << name << " on Windows: " << skip->reason << "\n";
            leftOut += (leftOut.empty() ? "" : ":") + name;
        }
    }
    if (leftOut.empty()) return;
    const bool hasNegatives = filter.find('-') != std::string::npos;
    GTEST_FLAG_SET(filter, filter + (hasNegatives ? ":" : "-") + leftOut);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bool readable = false;
    const std::vector<Skip> skips = readSkipList("Z:" WINDOWS_SKIP_LIST, &readable);
    if (!readable) {
        std::cerr << "cannot read the list of tests skipped on Windows, " WINDOWS_SKIP_LIST "\n";
        return 1;
    }
    // Discovery lists every test, so that ctest shows the skipped ones too.
    if (!GTEST_FLAG_GET(list_tests)) leaveOutSkipped(skips);
    return RUN_ALL_TESTS();
}
