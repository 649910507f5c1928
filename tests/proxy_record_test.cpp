// Saving into the netFetchPrefs record when the Memory Manager fails.  The
// built module is loaded with a fake service table whose handle operations
// can be made to fail, which no real host does on demand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "operation/params.h"
#include "operation/proxy/prefs_record.h"
#include "tests/support/bundle_module.h"
#include "tests/support/fake_host.h"
#include "tests/support/support.h"

namespace {

using testsupport::FakeHost;

constexpr int16_t kMemFullErr = -108;

XopMainFunc xopMain() { return testsupport::bundleMain(testsupport::netfetchBundle()); }

// How the table's handle operations misbehave for a record-sized request.
struct Failure {
    // These switches are globals because the service table holds plain function pointers, which
    // carry no fixture with them.
    bool newHandleGivesNull = false;
    bool setHandleSizeIgnored = false;  // leaves the size as it was
    int16_t memError = 0;               // reported after the failed call
} failure;
// Points at the fixture's real_ copy of the table, so it is valid only while a ProxyRecord test is
// running.
const XopServices* realServices = nullptr;
// Each fake handle operation sets this, to 0 when it passes the call on, so failingMemError
// describes the latest one only.
int16_t reportedMemError = 0;

XopHandle failingNewHandle(size_t size) {
    // Only a request of exactly the record's size fails; handles of other sizes are still made, so
    // the call gets as far as saving.
    if (size == sizeof(netFetchPrefs) && failure.newHandleGivesNull) {
        reportedMemError = failure.memError;
        return nullptr;
    }
    reportedMemError = 0;
    return realServices->newHandle(size);
}

void failingSetHandleSize(XopHandle h, size_t size) {
    // With setHandleSizeIgnored and a memError of 0 the handle keeps its size while no error is
    // reported, so only a look at the size reveals the failure.
    if (size == sizeof(netFetchPrefs) && (failure.setHandleSizeIgnored || failure.memError)) {
        reportedMemError = failure.memError;
        return;
    }
    reportedMemError = 0;
    realServices->setHandleSize(h, size);
}

int16_t failingMemError() { return reportedMemError; }

int32_t ignoreNumVar(const char*, double) { return 0; }
int32_t ignoreStrVar(const char*, const char*) { return 0; }
int32_t ignoreStrVar2(const char*, const char*, size_t) { return 0; }

class ProxyRecord : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(xopMain(), nullptr);
        // The switches outlive a test, so one test's failure would otherwise carry over into the
        // next.
        failure = {};
        // The copy must be taken before the entries below are replaced; otherwise failingNewHandle
        // would call itself without end.
        real_ = host_.services;
        realServices = &real_;
        host_.services.newHandle = failingNewHandle;
        host_.services.setHandleSize = failingSetHandleSize;
        host_.services.memError = failingMemError;
        host_.services.setOperationNumVar = ignoreNumVar;
        host_.services.setOperationStrVar = ignoreStrVar;
        host_.services.setOperationStrVar2 = ignoreStrVar2;
    }
    void TearDown() override {
        // The test's own parameter handles go first, so that any handle still live after the
        // cleanup message is a leak.
        for (XopHandle h : made_) host_.services.disposeHandle(h);
        if (host_.record.entry) host_.send(XOP_MSG_CLEANUP);
        EXPECT_EQ(host_.liveHandles(), 0);
        EXPECT_EQ(host_.badDisposals, 0);
    }

    XopHandle handle(const std::string& bytes) {
        return made_.emplace_back(host_.makeHandle(bytes));
    }

    // Starts the plug-in, or has it load what the host holds once more.
    void load() {
        // A set entry means the plug-in was started earlier in this test, so it gets a message
        // instead of a second start.
        if (host_.record.entry)
            host_.send(XOP_MSG_NEW_EXPERIMENT);
        else
            ASSERT_EQ(xopMain()(&host_.record), 0);
    }

    // netfetch/S/PROX=deadProxy deadProxy + "/"; returns the call's code.
    int32_t saveProxy() {
        // Zeroing leaves every flag and handle not set below as absent.
        netFetchRuntimeParams p{};
        p.SFlagEncountered = 1;
        p.proxFlagEncountered = p.proxFlagParamsSet = 1;
        p.proxFlagStrH = handle(deadProxy);
        p.URLEncountered = p.URLParamsSet = 1;
        p.URLStrH = handle(deadProxy + "/");
        return host_.registrations.at(0).execute(&p);
    }

    // Nothing listens there: a call through it fails at once.
    const std::string deadProxy = "http://127.0.0.1:" + std::to_string(testsupport::closedPort());

    FakeHost host_;
    XopServices real_{};
    std::vector<XopHandle> made_;
};

TEST_F(ProxyRecord, RecordThatCannotBeMadeFailsWithTheMemoryManagersCode) {
    failure.newHandleGivesNull = true;
    failure.memError = kMemFullErr;
    load();
    EXPECT_EQ(saveProxy(), kMemFullErr);
    host_.send(XOP_MSG_CLEANUP);
    EXPECT_EQ(host_.prefsSaves, 0);
}

TEST_F(ProxyRecord, NullRecordWithoutAnErrorCodeStillFails) {
    failure.newHandleGivesNull = true;
    load();
    // There is no Memory Manager code to pass on here, so the call must fail with 1 rather than
    // return 0 as a success.
    EXPECT_EQ(saveProxy(), 1);
    host_.send(XOP_MSG_CLEANUP);
    EXPECT_EQ(host_.prefsSaves, 0);
}

TEST_F(ProxyRecord, RecordThatCannotBeResizedIsLeftAsItWas) {
    // The explicit length keeps the NUL and what follows: 5 + 1 + 6 = 12 bytes.
    const std::string held("short\0record", 12);
    // The first case fails with -108 and expects -108; the second ignores the resize silently and
    // expects 1.
    for (Failure f : {Failure{false, false, kMemFullErr}, Failure{false, true, 0}}) {
        SCOPED_TRACE(f.memError);
        host_.storedPrefs = held;
        failure = f;
        load();
        EXPECT_EQ(saveProxy(), f.memError ? f.memError : 1);
        host_.send(XOP_MSG_CLEANUP);
        EXPECT_EQ(host_.storedPrefs, held);
    }
}

TEST_F(ProxyRecord, RecordOfAnotherSizeIsResizedAndFilledBySaving) {
    host_.storedPrefs = std::string(3000, 'x');
    load();
    // The result is not checked, as the transfer itself has no proxy to reach; only the stored
    // record matters here.
    saveProxy();
    host_.send(XOP_MSG_CLEANUP);
    // Everything after the proxy text must be zero, so a leftover 'x' from the old 3000 bytes
    // fails the comparison.
    netFetchPrefs expected{};
    std::memcpy(expected.proxy, deadProxy.data(), deadProxy.size());
    EXPECT_EQ(host_.storedPrefs,
              std::string(reinterpret_cast<const char*>(&expected), sizeof expected));
}

TEST_F(ProxyRecord, ProxyCredentialsWithANullHandleFailWith904) {
    load();
    netFetchRuntimeParams p{};
    // The flag is marked as given with its parameter, but its string handle stays null from the
    // zeroing above.
    p.ppasFlagEncountered = p.ppasFlagParamsSet = 1;
    p.URLEncountered = p.URLParamsSet = 1;
    p.URLStrH = handle(deadProxy + "/");
    EXPECT_EQ(host_.registrations.at(0).execute(&p), 904);
}

}  // namespace
