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

struct ChoiceCase {
    std::vector<const char*> entries;
    std::string chosen;
};

// The first entry is used as it is; direct:// (any letter case) first means
// no proxy, while names that merely contain "direct" are real proxies; and
// libproxy's socks:// ("SOCKS5, else 4") goes as socks5://, since libcurl
// reads socks:// as SOCKS4.
TEST(DiscoveredProxy, TheFirstEntryChoosesAsLibproxyMeansIt) {
    for (const ChoiceCase& c : {
             ChoiceCase{{"http://first.corp:3128", "http://second.corp:8080", "direct://"},
                        "http://first.corp:3128"},
             ChoiceCase{{"socks5://127.0.0.1:1080", "direct://"}, "socks5://127.0.0.1:1080"},
             ChoiceCase{{"direct://", "http://fallback.corp:3128"}, ""},
             ChoiceCase{{"DIRECT://", "http://fallback.corp:3128"}, ""},
             ChoiceCase{{"Direct://", "http://fallback.corp:3128"}, ""},
             ChoiceCase{{"http://redirector.corp:3128"}, "http://redirector.corp:3128"},
             ChoiceCase{{"http://DIRECT.example:80"}, "http://DIRECT.example:80"},
             ChoiceCase{{"http://direct:8080"}, "http://direct:8080"},
             ChoiceCase{{"directory://x"}, "directory://x"},
             ChoiceCase{{"socks://127.0.0.1:1080"}, "socks5://127.0.0.1:1080"},
             ChoiceCase{{"SOCKS://proxy.corp:1080", "direct://"}, "socks5://proxy.corp:1080"},
             ChoiceCase{{"socks4://h:1080"}, "socks4://h:1080"},
             ChoiceCase{{"socks5://h:1080"}, "socks5://h:1080"},
             ChoiceCase{{"socks4a://h:1"}, "socks4a://h:1"},
             ChoiceCase{{"socksx://h"}, "socksx://h"},
             ChoiceCase{{}, ""},
         }) {
        SCOPED_TRACE(c.entries.empty() ? "no entries" : c.entries.front());
        EXPECT_EQ(choose(c.entries), c.chosen);
    }
    EXPECT_EQ(chooseDiscoveredProxy(nullptr), "");
}

}  // namespace
