// Multipart forms from text waves, as a procedure sends them: the exact
// request bytes where order and NUL bytes matter (a capturing listener), and
// httpbin's report of what it parsed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "operation/params.h"
#include "tests/support/case_names.h"
#include "tests/support/request_capture.h"
#include "tests/support/support.h"

namespace {

using namespace std::string_literals;
using testsupport::quote;
using Fields = std::vector<std::pair<std::string, std::string>>;

// A wave literal for Make: {"a","b",...} with every byte kept.
std::string waveValues(const std::vector<std::string>& elements) {
    std::string list;
    // A comma goes before each element but the first, since the list is still empty only then.
    for (const std::string& element : elements) list += (list.empty() ? "" : ",") + quote(element);
    return "{" + list + "}";
}

std::string makeTextWave(const std::vector<std::string>& elements) {
    // Without elements the initialiser is left out altogether and /N=0 alone sets the size. /O
    // lets the statement replace a w that already exists.
    if (elements.empty()) return "Make/O/T/N=0 w\n";
    return "Make/O/T/N=" + std::to_string(elements.size()) + " w = " + waveValues(elements) + "\n";
}

std::string headOf(const std::string& request) {
    // The 2 keeps the line break of the last header line, so a search for a whole line, or for the
    // end of one, works on the last header as on the others.
    return request.substr(0, request.find("\r\n\r\n") + 2);
}

std::string bodyOf(const std::string& request) {
    const size_t end = request.find("\r\n\r\n");
    // The 4 skips the line break of the last header and the blank line. A request without a blank
    // line counts as having no body.
    return end == std::string::npos ? "" : request.substr(end + 4);
}

// The (name, contents) of each part of a multipart/form-data request, in order.
Fields formParts(const std::string& request) {
    // Takes the boundary from the header, then walks the body from one delimiter line to the next.
    // Searches go by the strings' lengths, so NUL bytes in contents neither end a part early nor
    // get lost. A part cut off before its closing delimiter is left out, which shows up as a
    // missing field in the caller's comparison.
    const std::string head = headOf(request);
    const std::string marker = "boundary=";
    const size_t at = head.find(marker);
    // A request that isn't multipart gives no parts, the same answer as a multipart body without
    // parts. A test that expects an empty form must therefore check the head and body too.
    if (at == std::string::npos) return {};
    // Delimiters in the body carry two dashes more than the boundary named in the header. The
    // value is taken up to the end of its line, so boundary has to be the last parameter there.
    const std::string boundary =
        "--" + head.substr(at + marker.size(), head.find("\r\n", at) - at - marker.size());
    const std::string body = bodyOf(request);
    Fields parts;
    // Only a delimiter followed directly by a line break opens a part. The closing one has two
    // more dashes instead, so it doesn't match and the loop ends there.
    size_t part = body.find(boundary + "\r\n");
    while (part != std::string::npos) {
        const size_t headers = part + boundary.size() + 2;
        const size_t headEnd = body.find("\r\n\r\n", headers);
        if (headEnd == std::string::npos) break;
        const size_t contents = headEnd + 4;
        // The line break before a delimiter belongs to the delimiter, so contents that end in a
        // line break of their own keep it.
        const size_t end = body.find("\r\n" + boundary, contents);
        if (end == std::string::npos) break;
        const std::string partHead = body.substr(headers, contents - headers);
        // The 6 is the length of name=" and the name runs up to a quote at the end of a line, so a
        // bare quote inside a name would be kept and show in the comparison.
        const size_t nameAt = partHead.find("name=\"") + 6;
        parts.emplace_back(partHead.substr(nameAt, partHead.find("\"\r\n", nameAt) - nameAt),
                           body.substr(contents, end - contents));
        // The search restarts at the line break that ended this part, so the delimiter behind it
        // can open the next one.
        part = body.find(boundary + "\r\n", end);
    }
    return parts;
}

class Form : public ::testing::Test {
protected:
    // Runs the statements and fails the test on a host error.
    void run(const std::string& statements) {
        // The assertion leaves only this helper, not the test that called it. The test goes on
        // after a host error, and its own checks run as well.
        const xophost::Outcome outcome = host.run(statements);
        ASSERT_EQ(outcome.code, 0) << outcome.error;
    }

    // A missing V_Flag becomes -1, so it can't pass for success (0) or failure (1).
    int flag() { return static_cast<int>(host.numVar("V_Flag").value_or(-1)); }

    // GoogleTest builds a new fixture for each test, so waves and variables of one test aren't
    // there in the next.
    xophost::Host host{testsupport::netfetchOptions()};
};

TEST_F(Form, SixElementsArriveAsThreeFieldsInTheirOrder) {
    testsupport::RequestCapture server;
    // The first half of the wave holds the names and the second half the contents: with six
    // elements, element i is paired with element i + 3, so x gets 1.
    run(makeTextWave({"x", "y", "z", "1", "2", "3"}) + "netfetch/FORM=w " +
        quote(server.url("/form")));
    EXPECT_EQ(flag(), 0);
    const std::string request = server.request();
    EXPECT_EQ(request.rfind("POST /form HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(headOf(request).find("Content-Type: multipart/form-data; boundary="),
              std::string::npos);
    EXPECT_EQ(formParts(request), (Fields{{"x", "1"}, {"y", "2"}, {"z", "3"}}));
}

TEST_F(Form, HttpbinParsesTheFields) {
    run(makeTextWave({"x", "y", "z", "1", "2", "3"}) + "netfetch/FORM=w " +
        quote(testsupport::server("HTTPBIN") + "/post"));
    EXPECT_EQ(flag(), 0);
    const std::string report = host.stringVar("S_getHttp").value_or("");
    // The closing brace in the text rules out further fields. The text has no spaces, so the match
    // depends on the server writing compact JSON.
    EXPECT_NE(report.find(R"("form":{"x":"1","y":"2","z":"3"})"), std::string::npos) << report;
}

struct WaveCase {
    const char* what;
    std::vector<std::string> elements;
    Fields fields;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's text instead of the
// struct's raw bytes.
void PrintTo(const WaveCase& c, std::ostream* out) { *out << c.what; }

class FormFromWave : public Form, public ::testing::WithParamInterface<WaveCase> {};

TEST_P(FormFromWave, SendsExactlyTheFieldsOfThePairs) {
    testsupport::RequestCapture server;
    run(makeTextWave(GetParam().elements) + "netfetch/FORM=w " + quote(server.url()));
    EXPECT_EQ(flag(), 0);
    const std::string request = server.request();
    // Ends the test here if the request isn't a POST to /, as its parts would then say nothing
    // useful.
    ASSERT_EQ(request.rfind("POST / HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_EQ(formParts(request), GetParam().fields);
    // No parts would also come back from a body that formParts can't read, so the empty form is
    // checked directly. The line breaks around the header make it a whole line, so a length such
    // as 01 or 10 can't match.
    if (GetParam().fields.empty()) {
        EXPECT_NE(headOf(request).find("\r\nContent-Length: 0\r\n"), std::string::npos);
        EXPECT_EQ(bodyOf(request), "");
    }
}

// The pair count is the element count halved and rounded down. Five elements give two pairs, names
// at 0 and 1 and contents at 2 and 3, and element 4 is dropped; one element gives none. In the
// escaped name the quote becomes %22, the carriage return %0D and the line feed %0A.
INSTANTIATE_TEST_SUITE_P(Cases, FormFromWave,
                         ::testing::Values(WaveCase{"odd count drops the last",
                                                    {"n1", "n2", "c1", "c2", "dropped"},
                                                    {{"n1", "c1"}, {"n2", "c2"}}},
                                           WaveCase{
                                               "one element sends an empty form", {"alone"}, {}},
                                           WaveCase{"no element sends an empty form", {}, {}},
                                           WaveCase{"empty names and contents",
                                                    {"", "name", "", ""},
                                                    {{"", ""}, {"name", ""}}},
                                           WaveCase{"contents with NUL bytes",
                                                    {"a", "b", "x\0y"s, "\0\0"s},
                                                    {{"a", "x\0y"s}, {"b", "\0\0"s}}},
                                           WaveCase{"quote and line break in a name are escaped",
                                                    {"q\"uo\r\nte", "v"},
                                                    {{"q%22uo%0D%0Ate", "v"}}}),
                         testsupport::CaseName());

TEST_F(Form, LargeContentsArriveWhole) {
    std::string contents;
    // Counts upwards with a NUL after each number until at least 3 MiB are reached. The text
    // doesn't repeat, so a lost, doubled or swapped stretch changes the comparison, and a copy
    // that stops at a NUL would keep just "0".
    for (int i = 0; contents.size() < 3 * 1024 * 1024; ++i) contents += std::to_string(i) + '\0';
    testsupport::RequestCapture server;
    run(makeTextWave({"big", contents}) + "netfetch/FORM=w " + quote(server.url()));
    EXPECT_EQ(flag(), 0);
    const Fields parts = formParts(server.request());
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].first, "big");
    // Compared inside EXPECT_TRUE so that a failure prints the size that arrived and not megabytes
    // of contents.
    EXPECT_TRUE(parts[0].second == contents) << parts[0].second.size() << " bytes arrived";
}

TEST_F(Form, TwoDimensionalWaveIsTakenInColumnOrder) {
    testsupport::RequestCapture server;
    // Rows are the first index: the columns hold (x, y), (z, 1), (2, 3).
    run("Make/O/T/N=(2,3) w\n"
        "w[0][0] = \"x\"; w[1][0] = \"y\"; w[0][1] = \"z\"\n"
        "w[1][1] = \"1\"; w[0][2] = \"2\"; w[1][2] = \"3\"\n"
        "netfetch/FORM=w " +
        quote(server.url()));
    EXPECT_EQ(flag(), 0);
    // Column order reads x, y, z, 1, 2, 3. Row order would read x, z, 2, y, 1, 3 and send x=y, z=1
    // and 2=3 instead.
    EXPECT_EQ(formParts(server.request()), (Fields{{"x", "1"}, {"y", "2"}, {"z", "3"}}));
}

struct RefusedCase {
    const char* what;
    std::string statements;  // make w
    int code;
};

void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.what; }

class RefusedForm : public Form, public ::testing::WithParamInterface<RefusedCase> {};

// Here the command itself ends with an error code, unlike the cases above where it returns 0.
// V_Flag must still be set to 1, and the fallback "unset" tells an S_error that was never created
// from one set to empty.
TEST_P(RefusedForm, FailsWithItsCodeAndSendsNothing) {
    testsupport::RequestCapture server;
    const xophost::Outcome outcome =
        host.run(GetParam().statements + "\nnetfetch/FORM=w " + quote(server.url()));
    EXPECT_EQ(outcome.code, GetParam().code) << outcome.error;
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(host.stringVar("S_error").value_or("unset"), "");
    EXPECT_FALSE(server.connected());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedForm,
    ::testing::Values(RefusedCase{"numeric wave", "Make/O/N=4 w = {1,2,3,4}", EXPECTED_TEXT_WAVE},
                      // libcurl refuses a field name holding a NUL byte; rather than send
                      // the form without that field, the call fails.
                      RefusedCase{"NUL byte in a name", makeTextWave({"ok", "na\0me"s, "1", "2"}),
                                  kFormFieldRefusedError}),
    testsupport::CaseName());

TEST_F(Form, MissingWaveIsRefusedByTheHostBeforeAnythingIsSent) {
    testsupport::RequestCapture server;
    const xophost::Outcome outcome = host.run("netfetch/FORM=nosuchwave " + quote(server.url()));
    // The code is the host's and not one of the operation's constants, and its text has to name
    // the wave. V_Flag isn't checked here.
    EXPECT_EQ(outcome.code, 3004) << outcome.error;
    EXPECT_NE(outcome.error.find("nosuchwave"), std::string::npos) << outcome.error;
    EXPECT_FALSE(server.connected());
}

TEST_F(Form, FormWinsOverPostData) {
    // Both flags are given, with POST first. The empty data in the report shows that the raw text
    // wasn't sent along, and the form holds x alone.
    run(makeTextWave({"x", "1"}) + "netfetch/POST=\"raw=data\"/FORM=w " +
        quote(testsupport::server("HTTPBIN") + "/anything"));
    EXPECT_EQ(flag(), 0);
    const std::string report = host.stringVar("S_getHttp").value_or("");
    EXPECT_NE(report.find(R"("form":{"x":"1"})"), std::string::npos) << report;
    EXPECT_NE(report.find(R"("data":"")"), std::string::npos) << report;
    EXPECT_NE(report.find(R"("method":"POST")"), std::string::npos) << report;
}

TEST_F(Form, UploadWinsOverTheFormAsAPut) {
    const auto file = testsupport::tempDir() / "upload.txt";
    // The file has to exist before the call that uploads it. The report must then show its text as
    // the body and an empty form, so nothing of the wave is mixed in.
    testsupport::writeFile(file, "file body");
    run(makeTextWave({"x", "1"}) + "netfetch/FORM=w/FTP=" + quote(file.string()) + " " +
        quote(testsupport::server("HTTPBIN") + "/anything"));
    EXPECT_EQ(flag(), 0);
    const std::string report = host.stringVar("S_getHttp").value_or("");
    EXPECT_NE(report.find(R"("method":"PUT")"), std::string::npos) << report;
    EXPECT_NE(report.find(R"("data":"file body")"), std::string::npos) << report;
    EXPECT_NE(report.find(R"("form":{})"), std::string::npos) << report;
}

}  // namespace
