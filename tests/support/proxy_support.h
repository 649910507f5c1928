// Helpers of the proxy tests: the proxy and credentials the test run
// started, a call of netfetch that names them through string variables (so
// a failing statement never shows them), and the route a reply took.
#pragma once

#include <memory>
#include <string>

#include "host/host.h"
#include "tests/support/environment.h"

namespace proxytest {

// How a request to httpbin's /headers came back.
enum class Route {
    Direct,   // httpbin's reply without tinyproxy's Via header
    Proxied,  // httpbin's reply through tinyproxy
    Refused,  // tinyproxy asked for proxy credentials
    Failed,   // anything else (no reply, an error)
};
Route routeOf(const std::string& reply);
std::ostream& operator<<(std::ostream& out, Route route);

std::string proxyUrl();  // http://127.0.0.1:PORT of tinyproxy
std::string proxyPort();
std::string credentials();  // "user:password" that tinyproxy accepts
std::string password();

// Unsets every proxy variable that libcurl or libproxy reads, until `env` goes.
void clearProxyEnvironment(testsupport::ScopedEnvironment& env);
// Points the session bus at a socket that does not exist.
void useUnreachableStore(testsupport::ScopedEnvironment& env);
// Points the session bus at the run's secret service.
void useStore(testsupport::ScopedEnvironment& env);

// Statements that declare `proxy`, `cred` and `url` and call
// `netfetch FLAGS url`; script() also prints S_getHttp.
std::string call(const std::string& flags);
std::string script(const std::string& flags);

std::unique_ptr<xophost::Host> startHost(const xophost::HostOptions& options);
// Runs call(flags) on the main thread, expects code 0, V_Flag set and no
// secret in what the host reports, and gives the reply's route (Failed when
// the transfer failed).
Route fetch(xophost::Host& host, const std::string& flags);

// The host's preferences file of the plug-in, and a record to put in it.
std::filesystem::path prefsFile(const xophost::HostOptions& options);
std::string record(const std::string& proxy, const std::string& userPwd);
void writeRecord(const xophost::HostOptions& options, const std::string& bytes);

// Fails the test when the proxy password shows anywhere in these.
void expectNoSecret(const xophost::Outcome& outcome);
void expectNoSecret(const std::string& text);

}  // namespace proxytest
