// What every test shares: the servers that the test run started, fresh
// folders, and a host with the netfetch plug-in loaded.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace testsupport {

// A value from the servers' file ($NETFETCH_SERVERS_DIR/servers.env, lines
// KEY='VALUE' that a shell can source) that the test run wrote when it started the servers
// (tests/servers/start).  A missing file or key fails the calling test.  Keys:
//   HTTPBIN            http://127.0.0.1:PORT of httpbin (reports what it received;
//                      it hides headers such as Via unless the URL asks ?show_env=1;
//                      it takes chunked uploads, e.g. PUT /put of unknown length)
//   NGINX, NGINX_ROOT  http://127.0.0.1:PORT of nginx and its document folder (writable);
//                      /echo answers with the request body it received
//   NGINX_TLS          https://127.0.0.1:PORT, certificate for 127.0.0.1 by TLS_CA
//   NGINX_TLS_UNTRUSTED https://127.0.0.1:PORT, certificate by a CA nobody trusts
//   NGINX_H2, NGINX_H2_USER, NGINX_H2_PASS
//                      https://127.0.0.1:PORT of nginx with HTTP/2 (certificate by
//                      TLS_CA): /echo answers with the request body it received,
//                      /redirect-307 and /redirect-308 lead there; under /private/
//                      (files of NGINX_ROOT/private, and /private/echo) it asks for
//                      basic authentication with that account
//   NGHTTPD            https://127.0.0.1:PORT of nghttpd (certificate by TLS_CA):
//                      HTTP/2 only, a client offering no h2 gets an empty reply;
//                      it answers POST and PUT to any path with the body it received
//   TLS_CA             the run's CA certificate (PEM)
//   TLS_UNTRUSTED_CA, TLS_UNTRUSTED_CA_FOLDER   the CA of NGINX_TLS_UNTRUSTED (PEM), and a
//                      folder holding it alone under its hash name, as OpenSSL reads a folder
//   TLS_CA_BUNDLE      the system's CA bundle plus TLS_CA; inside tests/servers/in-test-env
//                      it is mounted over /etc/ssl/certs/ca-certificates.crt, so libcurl's
//                      default trust holds TLS_CA there (NETFETCH_TEST_TRUST is then set)
//   FTP, FTP_USER, FTP_PASS, FTP_ROOT   ftp://127.0.0.1:PORT, account, its folder
//   SSH_PORT, SSH_USER, SSH_PASS, SSH_ROOT   sshd and an account; a folder both that
//                      account and the tests can write (SFTP URLs use absolute paths:
//                      sftp://127.0.0.1:SSH_PORT + SSH_ROOT + /name)
//   SSH_PORT_RSA_ONLY, SSH_PORT_ECDSA_ONLY   two more sshds for the same account and
//                      folder, with the RSA host key alone and with the ECDSA key alone
//   SSH_KEY_ED25519, SSH_KEY_RSA, SSH_KEY_ECDSA   the server's host keys ("type base64"),
//                      for known_hosts files a test writes; SSH_KEY_OTHER a key it does not have
//   SSH_PORT_KEY_ED25519, SSH_PORT_KEY_ECDSA, SSH_PORT_KEY_RSA, SSH_PORT_AGENT
//                      sshd servers that let SSH_USER in with one client key alone, and no
//                      password: a key of that type, or one that only SSH_AGENT_SOCK's
//                      ssh-agent holds
//   SSH_HOME_KEY_ED25519, SSH_HOME_KEY_ECDSA, SSH_HOME_KEY_RSA, SSH_HOME_KEY_ALL, SSH_HOME_AGENT
//                      homes whose .ssh holds known_hosts for those servers and the client key
//                      of that type as id_TYPE with its .pub (all three; none)
//   SSH_AGENT_SOCK     the socket of an ssh-agent holding the key SSH_PORT_AGENT accepts
//   SSH_HOME_KNOWN, SSH_HOME_UNKNOWN, SSH_HOME_CHANGED
//                      home folders whose .ssh/known_hosts holds the server's key,
//                      lacks it, or holds another key for [127.0.0.1]:SSH_PORT
//   PROXY, PROXY_USER, PROXY_PASS, PROXY_LOG   tinyproxy with basic auth, its log
//                      (one line per request, with the request line); it adds
//                      "Via: 1.1 tinyproxy (tinyproxy/...)"
//   SQUID, SQUID_USER, SQUID_PASS, SQUID_LOG   squid asking for Digest proxy
//                      authentication only (CONNECT to any port allowed), its access log;
//                      it adds "Via: 1.1 netfetch-squid (squid/...)"
//   SQUID_USER2, SQUID_PASS2   a second squid user, for one test alone
//   SQUID_BASIC, SQUID_BASIC_USER, SQUID_BASIC_PASS, SQUID_BASIC_LOG (and _USER2,
//                      _PASS2)   a second squid, the same but asking for Basic only
//   DBUS_ADDRESS       a private session bus with an unlocked secret service whose
//                      default collection works
//   FAULTS             http://127.0.0.1:PORT of the project's misbehaving server:
//                      /reset-mid-body (200, 1000 of 100000 bytes, then RST),
//                      /headers-then-silence (200 for 100 bytes, then nothing),
//                      /close-before-response, /redirect-loop (302 without end),
//                      /length-too-large (10 of 1000000 bytes, then close),
//                      /no-length-close (200 without length, the 30 bytes
//                      "no length\0ended by close\r\nend\n", then close),
//                      /bad-status-line, /huge-header (a 1 MiB header line),
//                      /slow (3000 bytes of '.', one every 200 ms),
//                      /connection ("connection PORT", the client's port; kept open),
//                      /ntlm (NTLM bound to the connection: 401 until it has
//                      authenticated, then "user NAME connection PORT" for every
//                      request on it, with or without credentials)
//   SERVERS_DIR        the folder of this run's servers, their logs in SERVERS_DIR/logs
//                      (SSH_ROOT, PROXY_LOG and SQUID_LOG lie in the run's shared folder
//                      under /tmp instead, which the servers' own accounts can reach)
// Tests run through tests/servers/in-test-env: HOME is SERVERS_DIR/home and
// XDG_RUNTIME_DIR SERVERS_DIR/run (both empty at the start of a run), and no
// session bus is inherited, so a test that wants the secret service sets
// DBUS_SESSION_BUS_ADDRESS to DBUS_ADDRESS itself.
std::string server(const std::string& key);

// A folder of its own for the calling test, removed when the process ends.
std::filesystem::path tempDir();

// Reads and writes whole files as bytes.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// What may stand where a file that a call reads should be, and is no
// regular file: a folder, and where the system has them a FIFO (opening it
// would wait for a writer) and a link to /dev/zero (it never ends).
struct NotAFile {
    const char* what;
    void (*make)(const std::filesystem::path& at);
};
std::vector<NotAFile> notAFileCases();

// A file:// URL for a local path, in UTF-8.
std::string fileUrl(const std::filesystem::path& path);

// httpbin's JSON without blanks, so that fields compare whatever the layout.
std::string compact(std::string json);

// A string literal of the command language that denotes exactly these bytes.
std::string quote(std::string_view bytes);

// A socket listening on a free port of 127.0.0.1, and that port; -1 and a
// test failure when none can be had.
int listenOnLoopback(int* port, int backlog = 16);

// A loopback port that refuses connections, held for the rest of the process
// so that no other socket takes it.
int closedPort();

// The built bundles.
std::filesystem::path netfetchBundle();
std::filesystem::path testPluginBundle();

// Options for a host with the netfetch plug-in and a fresh preferences folder.
xophost::HostOptions netfetchOptions();

}  // namespace testsupport
