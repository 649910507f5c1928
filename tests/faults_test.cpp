// Servers that misbehave (the run's FAULTS server): each call must come back
// with V_Flag 1 and libcurl's own text in S_error, return code 0, and keep
// in a /FILE download what arrived before the fault.
//
// Headers followed by silence are tested with /TIME only: without a time
// limit libcurl waits as long as the peer keeps the connection open.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "host/host.h"
#include "tests/support/support.h"

namespace {

using testsupport::quote;
using testsupport::server;

struct FaultCase {
    const char* path;
    const char* flags;     // besides the URL
    const char* errorText; // part of S_error; empty where libcurl writes no text
    long bytesKept;        // what a /FILE download keeps; -1 when it depends on timing
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.path << c.flags; }

class ServerFaults : public ::testing::TestWithParam<FaultCase> {
protected:
    // The failed transfer as the caller sees it: code 0, V_Flag 1, libcurl's text.
    void expectFailedTransfer(const xophost::Outcome& out) {
        ASSERT_EQ(out.code, 0) << out.error;
        EXPECT_EQ(host.numVar("V_Flag"), 1.0);
        const std::string error = host.stringVar("S_error").value_or("<unset>");
        const std::string expected = GetParam().errorText;
        if (expected.empty())
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(expected), std::string::npos) << "S_error: " << error;
    }

    xophost::Host host{testsupport::netfetchOptions()};
};

TEST_P(ServerFaults, FailTheTransferWithLibcurlsText) {
    const FaultCase& c = GetParam();
    expectFailedTransfer(
        host.run(std::string("netfetch") + c.flags + " " + quote(server("FAULTS") + c.path)));
    EXPECT_EQ(host.stringVar("S_getHttp"), std::nullopt) << "no part of a body is delivered";
}

TEST_P(ServerFaults, KeepWhatArrivedInTheFile) {
    const FaultCase& c = GetParam();
    const auto file = testsupport::tempDir() / "fault.bin";
    expectFailedTransfer(host.run(std::string("netfetch") + c.flags + "/FILE=" +
                                  quote(file.string()) + " " + quote(server("FAULTS") + c.path)));
    ASSERT_TRUE(std::filesystem::exists(file));
    if (c.bytesKept >= 0) {
        EXPECT_EQ(std::filesystem::file_size(file), size_t(c.bytesKept));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ServerFaults,
    ::testing::Values(
        FaultCase{"/reset-mid-body", "", "Recv failure", 1000},
        FaultCase{"/headers-then-silence", "/TIME=1", "timed out", 0},
        FaultCase{"/close-before-response", "", "Empty reply from server", 0},
        FaultCase{"/redirect-loop", "", "Maximum (50) redirects followed", 0},
        FaultCase{"/length-too-large", "", "transfer closed with", 10},
        FaultCase{"/bad-status-line", "", "Unsupported response code", 0},
        // libcurl refuses the header as too large for memory, without a text.
        FaultCase{"/huge-header", "", "", 0},
        FaultCase{"/slow", "/TIME=1", "timed out", -1}),
    [](const ::testing::TestParamInfo<FaultCase>& param) {
        std::string name;
        for (const char* c = param.param.path + 1; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

TEST(ServerFaultsEnd, ABodyWithoutLengthEndsAtCloseWhole) {
    xophost::Host host(testsupport::netfetchOptions());
    const std::string expected("no length\0ended by close\r\nend\n", 30);
    auto out = host.run("netfetch " + quote(server("FAULTS") + "/no-length-close"));
    ASSERT_EQ(out.code, 0) << out.error;
    EXPECT_EQ(host.numVar("V_Flag"), 0.0);
    EXPECT_EQ(host.stringVar("S_getHttp"), expected);

    const auto file = testsupport::tempDir() / "no-length.bin";
    out = host.run("netfetch/FILE=" + quote(file.string()) + " " +
                   quote(server("FAULTS") + "/no-length-close"));
    ASSERT_EQ(out.code, 0) << out.error;
    EXPECT_EQ(host.numVar("V_Flag"), 0.0);
    EXPECT_EQ(testsupport::readFile(file), expected);
}

// Faults leave nothing behind that spoils the next call.
TEST(ServerFaultsEnd, TheHostGoesOnAfterEveryFault) {
    xophost::Host host(testsupport::netfetchOptions());
    for (const char* path : {"/reset-mid-body", "/close-before-response", "/huge-header"})
        ASSERT_EQ(host.run("netfetch " + quote(server("FAULTS") + path)).code, 0);
    auto out = host.run("netfetch " + quote(server("HTTPBIN") + "/get"));
    ASSERT_EQ(out.code, 0) << out.error;
    EXPECT_EQ(host.numVar("V_Flag"), 0.0);
    EXPECT_EQ(host.stringVar("S_error"), "");
}

}  // namespace
