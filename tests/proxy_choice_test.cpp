// Which of libproxy's answers a call uses.  libproxy's environment module
// answers one entry at a time, so lists of several entries are checked here
// on the choosing function itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operation/proxy/proxy_discovery.h"

namespace {

std::string choose(std::vector<const char*> entries) {
    entries.push_back(nullptr);
    return chooseDiscoveredProxy(entries.data());
}

TEST(DiscoveredProxy, FirstOfSeveralEntriesIsUsedAsItIs) {
    EXPECT_EQ(choose({"http://first.corp:3128", "http://second.corp:8080", "direct://"}),
              "http://first.corp:3128");
    EXPECT_EQ(choose({"socks5://127.0.0.1:1080", "direct://"}), "socks5://127.0.0.1:1080");
}

TEST(DiscoveredProxy, DirectSchemeFirstMeansNoProxy) {
    for (const char* direct : {"direct://", "DIRECT://", "Direct://"})
        EXPECT_EQ(choose({direct, "http://fallback.corp:3128"}), "") << direct;
}

TEST(DiscoveredProxy, HostNamesContainingDirectAreRealProxies) {
    for (const char* proxy : {"http://redirector.corp:3128", "http://DIRECT.example:80",
                              "http://direct:8080", "directory://x"})
        EXPECT_EQ(choose({proxy}), proxy);
}

// libproxy's socks:// is "SOCKS5, else 4"; libcurl reads socks:// as SOCKS4.
TEST(DiscoveredProxy, SocksOfNoVersionGoesAsSocks5) {
    EXPECT_EQ(choose({"socks://127.0.0.1:1080"}), "socks5://127.0.0.1:1080");
    EXPECT_EQ(choose({"SOCKS://proxy.corp:1080", "direct://"}), "socks5://proxy.corp:1080");
    for (const char* kept : {"socks4://h:1080", "socks5://h:1080", "socks4a://h:1", "socksx://h"})
        EXPECT_EQ(choose({kept}), kept);
}

TEST(DiscoveredProxy, NoAnswerMeansNoProxy) {
    EXPECT_EQ(chooseDiscoveredProxy(nullptr), "");
    EXPECT_EQ(choose({}), "");
}

}  // namespace
