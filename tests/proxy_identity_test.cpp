// Which proxy a proxy text names, for the binding of saved credentials to
// their proxy: the texts a user may write for one proxy name the same one,
// and a proxy on another scheme or port is another.  The end-to-end cases
// (a SOCKS proxy on the saved proxy's port) are in proxy_test.cpp; the
// default ports are checked here, where no test server must listen on them.
#include "operation/proxy/proxy_url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct SameCase {
    const char* saved;
    const char* used;
    bool same;
};

TEST(ProxyIdentity, SchemeHostAndPortAsLibcurlWouldConnect) {
    const SameCase cases[] = {
        {"https://p", "https://p:443", true},
        {"https://p", "https://p:1080", false},
        {"HTTPS://P/", "https://p:443", true},
        {"http://p", "http://p:1080", true},
        {"p", "http://p:1080", true},
        {"p:8080", "http://p:8080", true},
        {"http://p:8080", "socks5://p:8080", false},
        {"http://p:8080", "https://p:8080", false},
        {"socks5://p", "socks5://p:1080", true},
        {"socks5://p:1080", "socks5h://p:1080", false},
        {"http://p:8080", "http://q:8080", false},
    };
    for (const SameCase& c : cases) {
        SCOPED_TRACE(std::string(c.saved) + " / " + c.used);
        const std::string saved = proxyIdentity(c.saved);
        ASSERT_FALSE(saved.empty());
        EXPECT_EQ(saved == proxyIdentity(c.used), c.same) << saved;
    }
}

TEST(ProxyIdentity, TextsThatNameNoProxy) {
    for (std::string_view text :
         {std::string_view(""), std::string_view("\0p:8080", 7), std::string_view("http://[::1")})
        EXPECT_EQ(proxyIdentity(text), "") << text;
}

}  // namespace
