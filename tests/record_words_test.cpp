// Which words of the record the executor heeds.  A real host always sets a
// value's params-set word together with its encountered word, so the rules
// show only with records crafted by hand: the built module is driven through
// a fake service table against the run's servers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "operation/params.h"
#include "tests/support/bundle_module.h"
#include "tests/support/fake_host.h"
#include "tests/support/support.h"

namespace {

using testsupport::FakeHost;
using testsupport::server;

XopMainFunc xopMain() { return testsupport::bundleMain(testsupport::netfetchBundle()); }

// The caller's one string variable "dest", as the fake table's services see it.
int typeChecks = 0;
std::string dest;
bool destStored = false;

int32_t destType(const char* name, int32_t* type) {
    ++typeChecks;
    *type = 0;
    return std::string(name) == "dest" ? 0 : 3016;
}

int32_t storeIntoDest(const char* name, const char* data, size_t length) {
    if (std::string(name) != "dest") return 3016;
    dest.assign(data, length);
    destStored = true;
    return 0;
}

class RecordWords : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(xopMain(), nullptr);
        typeChecks = 0;
        dest.clear();
        destStored = false;
        host_.services.varNameToDataType = destType;
        host_.services.storeStringDataUsingVarName = storeIntoDest;
        ASSERT_EQ(xopMain()(&host_.record), 0);
    }
    void TearDown() override {
        for (XopHandle h : made_) host_.services.disposeHandle(h);
        host_.send(XOP_MSG_CLEANUP);
        EXPECT_EQ(host_.liveHandles(), 0);
    }

    XopHandle handle(const std::string& bytes) {
        return made_.emplace_back(host_.makeHandle(bytes));
    }

    // A record for a call to `url` with no flag.
    netFetchRuntimeParams call(const std::string& url) {
        netFetchRuntimeParams p{};
        p.URLEncountered = p.URLParamsSet = 1;
        p.URLStrH = handle(url);
        return p;
    }

    int32_t execute(netFetchRuntimeParams& p) { return host_.registrations.at(0).execute(&p); }
    std::string& str(const char* name) { return host_.strVars[name]; }
    double vFlag() { return host_.numVars.at("V_Flag"); }

    FakeHost host_;
    std::vector<XopHandle> made_;
};

// The type check needs both words; storing into the variable needs only the
// params-set word.
TEST_F(RecordWords, DestinationIsCheckedOnBothWordsAndStoredOnTheSecond) {
    struct Case {
        int32_t encountered, paramsSet;
        int typeChecks;
        bool intoDest;
    };
    for (const Case& c :
         {Case{1, 1, 1, true}, Case{1, 0, 0, false}, Case{0, 1, 0, true}, Case{0, 0, 0, false}}) {
        SCOPED_TRACE(testing::Message()
                     << "encountered " << c.encountered << ", params set " << c.paramsSet);
        typeChecks = 0;
        destStored = false;
        host_.strVars.clear();
        netFetchRuntimeParams p = call(server("HTTPBIN") + "/base64/Ym9keQ==");
        p.varNameEncountered = c.encountered;
        p.varNameParamsSet = c.paramsSet;
        std::snprintf(p.varName, sizeof p.varName, "dest");

        EXPECT_EQ(execute(p), 0);
        EXPECT_EQ(vFlag(), 0);
        EXPECT_EQ(typeChecks, c.typeChecks);
        EXPECT_EQ(destStored, c.intoDest);
        EXPECT_EQ(c.intoDest ? dest : str("S_getHttp"), "body");
        EXPECT_EQ(host_.strVars.count("S_getHttp"), c.intoDest ? 0u : 1u);
    }
}

// A flag whose value the template requires is taken on its encountered word
// alone: the value is used although its params-set word is 0.
TEST_F(RecordWords, RequiredValuesAreUsedWithoutTheirParamsSetWord) {
    netFetchRuntimeParams post = call(server("HTTPBIN") + "/post");
    post.postFlagEncountered = 1;
    post.postFlagStrH = handle(std::string("sent\0data", 9));
    auto file = testsupport::tempDir() / "reply.json";
    post.fileFlagEncountered = 1;
    post.fileFlagStrH = handle(file.string());
    EXPECT_EQ(execute(post), 0);
    EXPECT_EQ(vFlag(), 0) << str("S_error");
    const std::string reply = testsupport::readFile(file);
    EXPECT_NE(reply.find("sent\\u0000data"), std::string::npos) << reply;
    EXPECT_EQ(host_.strVars.count("S_getHttp"), 0u);

    netFetchRuntimeParams pass = call(server("HTTPBIN") + "/basic-auth/user/secret");
    pass.passFlagEncountered = 1;
    pass.passFlagStrH = handle("user:secret");
    EXPECT_EQ(execute(pass), 0);
    EXPECT_EQ(vFlag(), 0) << str("S_error");
    EXPECT_EQ(str("S_getHttp"), "{\"authenticated\":true,\"user\":\"user\"}\n");
}

// /PROX takes its string only with the params-set word: without it the
// proxy is discovered (none here), so a string naming a dead proxy is not
// used and the transfer goes direct.
TEST_F(RecordWords, ProxyStringNeedsItsParamsSetWord) {
    netFetchRuntimeParams p = call(server("HTTPBIN") + "/base64/ZGlyZWN0");
    p.proxFlagEncountered = 1;
    p.proxFlagStrH = handle("http://127.0.0.1:" + std::to_string(testsupport::closedPort()));
    EXPECT_EQ(execute(p), 0);
    EXPECT_EQ(vFlag(), 0) << str("S_error");
    EXPECT_EQ(str("S_getHttp"), "direct");

    p.proxFlagParamsSet = 1;
    EXPECT_EQ(execute(p), 0);
    EXPECT_EQ(vFlag(), 1);
    EXPECT_NE(str("S_error"), "");
}

}  // namespace
