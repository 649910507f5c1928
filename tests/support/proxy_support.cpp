/*
 * Builds netfetch scripts for the proxy tests, runs them on a host and sorts the replies by their
 * text. fetch() resets the result variables, runs call(), checks that the password is not shown,
 * and passes the reply to routeOf(). The proxy address and credentials are asked of server() at
 * each use, while other helpers set up the proxy environment, the session bus and the preferences
 * file.
 */
#include "tests/support/proxy_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "operation/proxy/prefs_record.h"
#include "tests/support/support.h"

namespace proxytest {

using testsupport::quote;
using testsupport::server;

Route routeOf(const std::string& reply) {
    // The "headers" key marks a reply from the destination itself; only then does the presence of
    // "Via" tell the proxied route from the direct one.
    if (reply.find("\"headers\"") != std::string::npos)
        return reply.find("\"Via\"") != std::string::npos ? Route::Proxied : Route::Direct;
    if (reply.find("Proxy Authentication Required") != std::string::npos) return Route::Refused;
    return Route::Failed;
}

std::ostream& operator<<(std::ostream& out, Route route) {
    switch (route) {
    case Route::Direct: return out << "direct";
    case Route::Proxied: return out << "through the proxy";
    case Route::Refused: return out << "refused by the proxy";
    case Route::Failed: return out << "failed";
    }
    return out;
}

std::string proxyUrl() {
    std::string proxy = server("PROXY");
    return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

std::string proxyPort() {
    std::string proxy = proxyUrl();
    return proxy.substr(proxy.rfind(':') + 1);
}

std::string credentials() { return server("PROXY_USER") + ":" + password(); }
std::string password() { return server("PROXY_PASS"); }

void clearProxyEnvironment(testsupport::ScopedEnvironment& env) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                             "FTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        env.unset(name);
}

void useUnreachableStore(testsupport::ScopedEnvironment& env) {
    env.set("DBUS_SESSION_BUS_ADDRESS",
            "unix:path=" + (testsupport::tempDir() / "no-bus").string());
}

void useStore(testsupport::ScopedEnvironment& env) {
    env.set("DBUS_SESSION_BUS_ADDRESS", server("DBUS_ADDRESS"));
}

std::string call(const std::string& flags) {
    return "String proxy = " + quote(proxyUrl()) + "\nString cred = " + quote(credentials()) +
           "\nString url = " + quote(server("HTTPBIN") + "/headers?show_env=1") + "\nnetfetch" +
           flags + " url";
}

std::string script(const std::string& flags) { return call(flags) + "\nprint S_getHttp"; }

std::unique_ptr<xophost::Host> startHost(const xophost::HostOptions& options) {
    auto host = std::make_unique<xophost::Host>(options);
    // A load error fails the test but does not stop it; the caller still gets the host.
    for (const std::string& error : host->loadErrors()) ADD_FAILURE() << error;
    return host;
}

// The destination and V_Flag are cleared first: a call that stores nothing
// must not show the previous call's reply.
Route fetch(xophost::Host& host, const std::string& flags) {
    // -1 is neither of the two accepted flags, so a call that leaves V_Flag alone fails the check
    // below instead of passing on an old value.
    EXPECT_EQ(host.run("String S_getHttp = \"\"\nVariable V_Flag = -1").code, 0);
    xophost::Outcome out = host.run(call(flags));
    EXPECT_EQ(out.code, 0) << flags << ": " << out.error;
    expectNoSecret(out);
    expectNoSecret(host.stringVar("S_error").value_or(""));
    const double flag = host.numVar("V_Flag").value_or(-1);
    EXPECT_TRUE(flag == 0 || flag == 1) << flags << ": V_Flag " << flag;
    return flag == 0 ? routeOf(host.stringVar("S_getHttp").value_or("")) : Route::Failed;
}

std::filesystem::path prefsFile(const xophost::HostOptions& options) {
    return options.prefsDir / "netfetch64.prefs";
}

std::string record(const std::string& proxy, const std::string& userPwd) {
    netFetchPrefs prefs{};
    // The record starts zeroed and at most size minus one bytes are copied, so the field keeps a
    // closing zero; longer text is cut, as 10 characters would be to 7 in a field of 8.
    std::memcpy(prefs.proxy, proxy.data(), std::min(proxy.size(), sizeof prefs.proxy - 1));
    std::memcpy(prefs.proxyUserPwd, userPwd.data(),
                std::min(userPwd.size(), sizeof prefs.proxyUserPwd - 1));
    return std::string(reinterpret_cast<const char*>(&prefs), sizeof prefs);
}

void writeRecord(const xophost::HostOptions& options, const std::string& bytes) {
    std::filesystem::create_directories(options.prefsDir);
    testsupport::writeFile(prefsFile(options), bytes);
}

void expectNoSecret(const std::string& text) {
    // Comparing positions rather than the strings keeps the password out of this check's own
    // failure message.
    EXPECT_EQ(text.find(password()), std::string::npos) << "the proxy password was shown";
}

void expectNoSecret(const xophost::Outcome& outcome) {
    expectNoSecret(outcome.output);
    expectNoSecret(outcome.error);
}

}  // namespace proxytest
