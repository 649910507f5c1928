// Servers that misbehave (the run's FAULTS server): each call must come back
// with V_Flag 1 and libcurl's own text in S_error, return code 0, and leave
// a /FILE download's destination as it was: nothing of what arrived before
// the fault.
//
// Headers followed by silence: with /TIME the limit ends the call; without
// it libcurl waits as long as the peer keeps the connection open, so that
// case is tested with a peer of the test's own that ends its silence when
// told to.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "host/host.h"
#include "tests/support/case_names.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/support.h"

namespace {

using testsupport::quote;
using testsupport::server;

struct FaultCase {
    const char* path;
    const char* flags;      // besides the URL
    const char* errorText;  // part of S_error
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.path << c.flags; }

class ServerFaults : public ::testing::TestWithParam<FaultCase> {
protected:
    // The failed transfer as the caller sees it: code 0, V_Flag 1, libcurl's text.
    void expectFailedTransfer(const xophost::Outcome& out) {
        ASSERT_EQ(out.code, 0) << out.error;
        EXPECT_EQ(host.numVar("V_Flag"), 1.0);
        const std::string error = host.stringVar("S_error").value_or("<unset>");
        EXPECT_NE(error.find(GetParam().errorText), std::string::npos) << "S_error: " << error;
    }

    xophost::Host host{testsupport::netfetchOptions()};
};

TEST_P(ServerFaults, FailTheTransferWithLibcurlsText) {
    const FaultCase& c = GetParam();
    expectFailedTransfer(
        host.run(std::string("netfetch") + c.flags + " " + quote(server("FAULTS") + c.path)));
    EXPECT_EQ(host.stringVar("S_getHttp"), std::nullopt) << "no part of a body is delivered";
}

// What arrived before the fault is no download: an existing destination
// keeps its bytes, an absent one stays absent, and nothing is left beside.
TEST_P(ServerFaults, LeaveTheFileAsItWas) {
    const FaultCase& c = GetParam();
    const auto folder = testsupport::tempDir() / "faults";
    std::filesystem::create_directories(folder);
    const auto existing = folder / "existing.bin", absent = folder / "absent.bin";
    testsupport::writeFile(existing, "content from before");
    for (const auto& file : {existing, absent}) {
        SCOPED_TRACE(file.string());
        expectFailedTransfer(host.run(std::string("netfetch") + c.flags +
                                      "/FILE=" + quote(file.string()) + " " +
                                      quote(server("FAULTS") + c.path)));
    }
    EXPECT_EQ(testsupport::readFile(existing), "content from before");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ServerFaults,
    ::testing::Values(FaultCase{"/reset-mid-body", "", "Recv failure"},
                      FaultCase{"/headers-then-silence", "/TIME=1", "timed out"},
                      FaultCase{"/close-before-response", "", "Empty reply from server"},
                      FaultCase{"/redirect-loop", "", "Maximum (50) redirects followed"},
                      FaultCase{"/length-too-large", "", "transfer closed with"},
                      FaultCase{"/bad-status-line", "", "Unsupported response code"},
                      // libcurl refuses the header as too large for memory, without a
                      // text of its own: its text for the code stands in.
                      FaultCase{"/huge-header", "", "Out of memory"},
                      FaultCase{"/slow", "/TIME=1", "timed out"}),
    testsupport::CaseName());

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

// Without /TIME the call waits through the silence and ends when the peer
// does, with what arrived kept in the file.
TEST(ServerFaultsEnd, SilenceWithoutTimeLimitEndsWhenThePeerCloses) {
    xophost::Host host(testsupport::netfetchOptions());
    // A 200 that announces 100 bytes, sends 10 and then stays silent.
    testsupport::HoldingPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", "");
    const auto file = testsupport::tempDir() / "silence.bin";
    xophost::Outcome out;
    std::thread caller([&] {
        out = host.runOnThreads("netfetch/FILE=" + quote(file.string()) + " " + quote(peer.url()) +
                                    "\nprint V_Flag, S_error",
                                1)
                  .at(0);
    });
    peer.waitUntilHolding();
    peer.release();
    caller.join();
    ASSERT_EQ(out.code, 0) << out.error;
    EXPECT_EQ(out.output, "1 transfer closed with 90 bytes remaining to read\n");
    EXPECT_FALSE(std::filesystem::exists(file)) << "the part that arrived is no download";
}

}  // namespace
