// Downloads into a local file (/FILE) and uploads of a local file (/FTP) over
// HTTP, FTP, SFTP and SCP, driven through xophost against the run's servers.
#include <gtest/gtest.h>
#include <unistd.h>  // getpid, which MinGW has too

#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <io.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "operation/params.h"
#include "tests/support/case_names.h"
#include "tests/support/environment.h"
#include "tests/support/hang_up_listener.h"
#include "tests/support/proxy_support.h"
#include "tests/support/sockets.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using testsupport::quote;
using testsupport::readFile;
using testsupport::server;
using testsupport::tempDir;
using testsupport::writeFile;

namespace {

// What one call left behind.
struct Result {
    int code;
    double flag;
    std::string error;
};

using Listener = testsupport::HangUpListener;

// Bytes of every value, NUL bytes among them, in an order that shows a
// dropped, doubled or shifted chunk.
std::string binaryBytes(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return bytes;
}

// Whether httpbin's JSON reply holds "key": "value", in either spacing.
bool replyHas(const std::string& reply, const std::string& key, const std::string& value) {
    return reply.find('"' + key + "\":\"" + value + '"') != std::string::npos ||
           reply.find('"' + key + "\": \"" + value + '"') != std::string::npos;
}

// A name no other test or run uses.
std::string uniqueName(const std::string& stem) {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = stem + "-" + test->name() + "-" + std::to_string(getpid());
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

// The device that takes any bytes and keeps none.
#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

// Names the cases of a table after their `name` member in failure reports.
template <class Case>
requires requires { &Case::name; }
void PrintTo(const Case& tested, std::ostream* out) { *out << tested.name; }

class Files : public testing::Test {
protected:
    // HOME is read when a transfer starts, so SSH tests set it first.
    xophost::Host& host() {
        if (!host_) host_ = std::make_unique<xophost::Host>(testsupport::netfetchOptions());
        return *host_;
    }

    Result run(const std::string& statements) {
        xophost::Outcome outcome = host().run(statements);
        return {outcome.code, host().numVar("V_Flag").value_or(-1),
                host().stringVar("S_error").value_or("<unset>")};
    }

    std::string var(const std::string& name) { return host().stringVar(name).value_or(""); }

    fs::path dir_ = tempDir();
    testsupport::ScopedEnvironment env_;  // outlives the host

private:
    std::unique_ptr<xophost::Host> host_;
};

// ---- Downloads into a file

TEST_F(Files, DownloadWritesTheFileByteForByteAndSetsNoVariable) {
    std::string body = binaryBytes(300000);
    std::string name = uniqueName("binary") + ".bin";
    writeFile(fs::path(server("NGINX_ROOT")) / name, body);
    fs::path out = dir_ / "download.bin";

    Result r =
        run("String dest = \"untouched\"\n"
            "netfetch/FILE=" +
            quote(out.string()) + " " + quote(server("NGINX") + "/" + name) +
            "\n"
            "netfetch/FILE=" +
            quote(out.string()) + " " + quote(server("NGINX") + "/" + name) + ", dest");

    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.flag, 0);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(readFile(out) == body) << "file of " << readFile(out).size() << " bytes";
    EXPECT_EQ(host().stringVar("S_getHttp"), std::nullopt);
    EXPECT_EQ(var("dest"), "untouched");
}

TEST_F(Files, ErrorPageLandsInTheFileAndTheCallSucceeds) {
    std::string url = server("NGINX") + "/" + uniqueName("missing");
    fs::path out = dir_ / "page.html";

    Result r = run("netfetch " + quote(url) +
                   "\n"
                   "netfetch/FILE=" +
                   quote(out.string()) + " " + quote(url));

    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.flag, 0);
    EXPECT_EQ(r.error, "");
    EXPECT_NE(readFile(out).find("404 Not Found"), std::string::npos);
    EXPECT_EQ(readFile(out), var("S_getHttp"));
}

// A short body fits in any stdio buffer; it must still fail the transfer
// rather than the close after a reported success.  A device is written
// directly: there is nothing to replace.
TEST_F(Files, FullDiskFailsTheTransferNamingTheFile) {
    std::string name = uniqueName("small") + ".txt";
    writeFile(fs::path(server("NGINX_ROOT")) / name, "a few bytes");

    Result r = run("netfetch/FILE=\"/dev/full\" " + quote(server("NGINX") + "/" + name));

    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.flag, 1);
    EXPECT_EQ(r.error, "Cannot write /dev/full: No space left on device");
}

// ---- A download replaces its destination only when it succeeds

// The files a folder holds, by name, with their bytes: a call must leave no
// file of its own behind.
std::map<std::string, std::string> folderFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] =
            entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string()
                               : readFile(entry.path());
    return files;
}

struct FailedDownloadCase {
    const char* name;
    // The statements of the call, given the quoted /FILE path.
    std::string (*call)(const std::string& file);
    int code;
    const char* error;  // part of S_error
};

class FilesFailedDownload : public Files, public testing::WithParamInterface<FailedDownloadCase> {
protected:
    void SetUp() override {
        proxytest::clearProxyEnvironment(env_);
        proxytest::useUnreachableStore(env_);
        fs::create_directories(folder_);
    }
    fs::path folder_ = dir_ / "destination";
};

// Whatever ends the call, before or during the transfer, the destination
// is as it was, an existing file with its bytes and permissions and an
// absent one still absent, and the new file is gone.
TEST_P(FilesFailedDownload, LeavesTheDestinationAsItWas) {
    const FailedDownloadCase& c = GetParam();
    const fs::path file = folder_ / "data.txt";
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "existing destination" : "absent destination");
        fs::remove(file);
        if (existing) {
            writeFile(file, "content from before");
            fs::permissions(file,
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
        const auto before = folderFiles(folder_);

        Result r = run(c.call(quote(file.string())));

        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.flag, 1);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_EQ(folderFiles(folder_), before);
#ifndef _WIN32  // Windows keeps no permission bits
        if (existing) {
            EXPECT_EQ(fs::status(file).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
#endif
    }
}

std::string proxyWithCredentials() {
    return "String proxy = " + quote(proxytest::proxyUrl()) +
           "\nString cred = " + quote(proxytest::credentials()) + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Files, FilesFailedDownload,
    testing::Values(FailedDownloadCase{"RefusedConnection",
                                       [](const std::string& file) {
                                           return "netfetch/FILE=" + file + " " +
                                                  quote("http://127.0.0.1:" +
                                                        std::to_string(testsupport::closedPort()) +
                                                        "/");
                                       },
                                       0, "Failed to connect"},
                    FailedDownloadCase{"UnresolvableHost",
                                       [](const std::string& file) {
                                           return "netfetch/FILE=" + file + " \"http://" +
                                                  std::string(40, 'n') + ".invalid/\"";
                                       },
                                       0, "Could not resolve host"},
                    FailedDownloadCase{"RefusedCertificate",
                                       [](const std::string& file) {
                                           return "netfetch/FILE=" + file + " " +
                                                  quote(server("NGINX_TLS_UNTRUSTED") + "/");
                                       },
                                       0, "SSL certificate problem"},
                    FailedDownloadCase{"TimeRanOutMidBody",
                                       [](const std::string& file) {
                                           return "netfetch/TIME=1/FILE=" + file + " " +
                                                  quote(server("FAULTS") + "/slow");
                                       },
                                       0, "the time limit of 1 second given with /TIME ran out"},
                    FailedDownloadCase{"ResetMidBody",
                                       [](const std::string& file) {
                                           return "netfetch/FILE=" + file + " " +
                                                  quote(server("FAULTS") + "/reset-mid-body");
                                       },
                                       0, ""},
                    // Saving fails before the transfer, and the call with it.
                    FailedDownloadCase{"SaveWithoutAStore",
                                       [](const std::string& file) {
                                           return proxyWithCredentials() +
                                                  "netfetch/S/PROX=proxy/PPAS=cred/FILE=" + file +
                                                  " " + quote(server("NGINX") + "/");
                                       },
                                       kCredentialStoreError, ""},
                    FailedDownloadCase{"SaveOfALoginThatCannotBeSplitOff",
                                       [](const std::string& file) {
                                           return "netfetch/S/PROX=\"http://carol:p@ss@127.0.0.1:" +
                                                  std::to_string(testsupport::closedPort()) +
                                                  "\"/FILE=" + file + " " +
                                                  quote(server("NGINX") + "/");
                                       },
                                       kProxyLoginUnsafeError, ""}),
    testsupport::CaseName());

// The link stays a link and the file it leads to gets the new bytes, with
// the permissions it had; the folders hold nothing else.
TEST_F(Files, DownloadReplacesTheFileALinkLeadsToKeepingItsPermissions) {
    std::string name = uniqueName("replacing") + ".txt";
    writeFile(fs::path(server("NGINX_ROOT")) / name, "new bytes");
    const fs::path targets = dir_ / "targets", links = dir_ / "links";
    fs::create_directories(targets);
    fs::create_directories(links);
    writeFile(targets / "file.txt", "old bytes, longer than the new ones");
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(targets / "file.txt", mode);
    fs::create_symlink("../targets/file.txt", links / "link.txt");

    Result r = run("netfetch/FILE=" + quote((links / "link.txt").string()) + " " +
                   quote(server("NGINX") + "/" + name));

    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.flag, 0) << r.error;
    EXPECT_EQ(folderFiles(links),
              (std::map<std::string, std::string>{{"link.txt", "-> ../targets/file.txt"}}));
    EXPECT_EQ(folderFiles(targets),
              (std::map<std::string, std::string>{{"file.txt", "new bytes"}}));
    EXPECT_EQ(fs::status(targets / "file.txt").permissions(), mode);
}

// A successful download that brings nothing leaves an empty file; a new
// file is made as any other, and a device is written as before.
TEST_F(Files, SuccessfulDownloadsLeaveExactlyWhatCame) {
    std::string empty = uniqueName("empty") + ".txt";
    writeFile(fs::path(server("NGINX_ROOT")) / empty, "");
    const fs::path folder = dir_ / "out";
    fs::create_directories(folder);
    writeFile(folder / "old.txt", "content from before");

    Result r = run("netfetch/FILE=" + quote((folder / "old.txt").string()) + " " +
                   quote(server("NGINX") + "/" + empty) +
                   "\nnetfetch/FILE=" + quote((folder / "new.txt").string()) + " " +
                   quote(server("NGINX") + "/" + empty) + "\nnetfetch/FILE=" + quote(kNullDevice) +
                   " " + quote(server("NGINX") + "/" + empty));

    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.flag, 0) << r.error;
    EXPECT_EQ(folderFiles(folder),
              (std::map<std::string, std::string>{{"new.txt", ""}, {"old.txt", ""}}));
}

// A disk that fills up while the new file is written fails the call, names
// the file and says why; the old file stays and the new one goes.  The
// larger disk fills up only after the new file's early writes to disk have
// begun.
TEST_F(Files, FullDiskFailsTheCallAndKeepsTheOldFile) {
    const fs::path disk = dir_ / "small-disk";
    fs::create_directories(disk);
    struct Fill {
        const char* diskSize;
        size_t body;
    };
    for (const Fill fill : {Fill{"64k", 300000}, Fill{"6m", 8 * 1024 * 1024}}) {
        SCOPED_TRACE(fill.diskSize);
        if (std::system(("mount -t tmpfs -o size=" + std::string(fill.diskSize) + " tmpfs '" +
                         disk.string() + "' 2>/dev/null")
                            .c_str()))
            GTEST_SKIP() << "no small file system can be mounted here (it needs root)";
        std::string name = uniqueName("large") + ".bin";
        writeFile(fs::path(server("NGINX_ROOT")) / name, binaryBytes(fill.body));
        writeFile(disk / "kept.txt", "content from before");

        Result r = run("netfetch/FILE=" + quote((disk / "kept.txt").string()) + " " +
                       quote(server("NGINX") + "/" + name));
        const auto left = folderFiles(disk);
        std::system(("umount '" + disk.string() + "'").c_str());

        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.flag, 1);
        EXPECT_EQ(r.error,
                  "Cannot write " + (disk / "kept.txt").string() + ": No space left on device");
        EXPECT_EQ(left, (std::map<std::string, std::string>{{"kept.txt", "content from before"}}));
    }
}

// While a download runs, and when it fails or succeeds, whoever reads the
// destination finds the old file or the whole new one, never a part.
TEST_F(Files, AReaderNeverSeesAPartOfTheDownload) {
    const std::string body = binaryBytes(8 * 1024 * 1024);
    std::string name = uniqueName("whole") + ".bin";
    writeFile(fs::path(server("NGINX_ROOT")) / name, body);
    const fs::path file = dir_ / "watched.bin";
    const std::string old = "the old file";
    writeFile(file, old);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, parts{0};
    std::thread reader([&] {
        while (!done) {
            const std::string seen = readFile(file);
            if (seen != old && seen != body) ++parts;
            ++reads;
        }
    });
    Result slow = run("netfetch/TIME=1/FILE=" + quote(file.string()) + " " +
                      quote(server("FAULTS") + "/slow"));
    Result whole =
        run("netfetch/FILE=" + quote(file.string()) + " " + quote(server("NGINX") + "/" + name));
    done = true;
    reader.join();

    EXPECT_EQ(slow.flag, 1);
    EXPECT_EQ(whole.flag, 0) << whole.error;
    EXPECT_EQ(parts, 0) << "of " << reads << " reads";
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(readFile(file) == body);
    EXPECT_EQ(folderFiles(dir_).size(), 1u);
}

// ---- Paths in the host's colon syntax

struct ColonPathCase {
    const char* name;
    const char* path;    // as the call gives it, run in dir_/here
    const char* landed;  // where the file must be, under dir_
};

class FilesColonPath : public Files, public testing::WithParamInterface<ColonPathCase> {};

// Each path is converted exactly once; the names never leave the folders
// they name (converted twice, ":var/a/b.out" would be "/var/a/b.out").
TEST_P(FilesColonPath, DownloadAndUploadUseTheFileThePathNames) {
    const ColonPathCase& c = GetParam();
    fs::create_directories(dir_ / "here" / "sub");
    const testsupport::ScopedCurrentFolder here(dir_ / "here");
    std::string name = uniqueName("colon") + ".txt";
    writeFile(fs::path(server("NGINX_ROOT")) / name, "bytes for " + name);

    Result down = run("netfetch/FILE=" + quote(c.path) + " " + quote(server("NGINX") + "/" + name));
    EXPECT_EQ(down.code, 0);
    EXPECT_EQ(down.flag, 0) << down.error;
    EXPECT_EQ(readFile(dir_ / c.landed), "bytes for " + name);

    fs::path remote = fs::path(server("FTP_ROOT")) / name;
    Result up = run("netfetch/PASS=" + quote(server("FTP_USER") + ":" + server("FTP_PASS")) +
                    "/FTP=" + quote(c.path) + " " + quote(server("FTP") + "/" + name));
    EXPECT_EQ(up.code, 0);
    EXPECT_EQ(up.flag, 0) << up.error;
    EXPECT_EQ(readFile(remote), "bytes for " + name);
}

const ColonPathCase kColonPaths[] = {
#ifdef _WIN32
    // Windows names hold neither ":" nor "/": a "/" stays a separator.
    {"SlashesInNames", ":sub/x.out", "here/sub/x.out"},
    {"IntoAFolder", ":sub:x.out", "here/sub/x.out"},
#else
    {"SlashesInNames", ":var/a/b.out", "here/var:a:b.out"},
    {"IntoAFolder", ":sub:x/y.out", "here/sub/x:y.out"},
#endif
    {"UpOneFolder", "::up.out", "up.out"},
    {"PlainName", "plain.out", "here/plain.out"},
};

INSTANTIATE_TEST_SUITE_P(Files, FilesColonPath, testing::ValuesIn(kColonPaths),
                         testsupport::CaseName());

// ---- Calls refused before anything is opened or sent

// The /FILE or /FTP value: a quoted path, or the name of a null string.
using ValueIn = std::string (*)(const fs::path& dir);

// A path of exactly n characters in the test's folder, so that a file would
// appear there if the call opened it.
template <size_t n>
std::string pathOfLength(const fs::path& dir) {
    std::string folder = dir.string() + "/";
    return quote(folder + std::string(n - folder.size(), 'p'));
}

// A character device; Windows has the null device, but no /dev/zero.
#ifdef _WIN32
constexpr const char* kDevice = "NUL";
#else
constexpr const char* kDevice = "/dev/zero";
#endif

// The S_error of a file that could not be opened: its path, what it was
// opened for ("reading", "writing") and why.
std::string cannotOpen(const fs::path& path, const char* use, const char* reason) {
    return "Cannot open " + path.string() + " for " + use + ": " + reason;
}

constexpr const char* kFolder = "Is a directory";
constexpr const char* kNoSuchFile = "No such file or directory";
#ifdef _WIN32
constexpr const char* kNameTooLong = "No such file or directory";
#else
constexpr const char* kNameTooLong = "File name too long";
#endif

struct RefusedCase {
    const char* name;
    const char* flag;
    ValueIn value;
    int code;
    ValueIn error;  // S_error: a failure before any transfer has no text of libcurl's
};

std::string noText(const fs::path&) { return ""; }

class FilesRefused : public Files, public testing::WithParamInterface<RefusedCase> {};

// The server listens, so a request would leave a connection behind; the
// test's folder stays empty, so nothing was created.
TEST_P(FilesRefused, FailsWithTheCodeBeforeAnyRequest) {
    const RefusedCase& c = GetParam();
    Listener listener;

    Result r = run(std::string("String nothing\nnetfetch/") + c.flag + "=" + c.value(dir_) + " " +
                   quote(listener.url()));

    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.flag, 1);
    EXPECT_EQ(r.error, c.error(dir_));
    EXPECT_EQ(listener.connections(), 0);
    EXPECT_TRUE(fs::is_empty(dir_));
}

INSTANTIATE_TEST_SUITE_P(
    Files, FilesRefused,
    testing::Values(
        RefusedCase{"DownloadNullPath", "FILE",
                    [](const fs::path&) { return std::string("nothing"); }, 904, noText},
        RefusedCase{
            "DownloadIntoMissingFolder", "FILE",
            [](const fs::path& dir) { return quote((dir / "no such folder" / "f").string()); }, 606,
            [](const fs::path& dir) {
                return cannotOpen(dir / "no such folder" / "f", "writing", kNoSuchFile);
            }},
        RefusedCase{"DownloadPathOf512", "FILE", pathOfLength<512>, 2006, noText},
        RefusedCase{"UploadNullPath", "FTP", [](const fs::path&) { return std::string("nothing"); },
                    904, noText},
        RefusedCase{"UploadOfMissingFile", "FTP",
                    [](const fs::path& dir) { return quote((dir / "absent.bin").string()); }, 606,
                    [](const fs::path& dir) {
                        return cannotOpen(dir / "absent.bin", "reading", kNoSuchFile);
                    }},
        RefusedCase{"UploadPathOf512", "FTP", pathOfLength<512>, 2006, noText},
        RefusedCase{"UploadPathOf600", "FTP", pathOfLength<600>, 2006, noText},
        // 511 characters pass the copy; the name is too long for a file.
        // The text keeps the end of the path, where the file's name is, and
        // fits libcurl's 255 characters.
        RefusedCase{"UploadPathOf511", "FTP", pathOfLength<511>, 606,
                    [](const fs::path& dir) {
                        const std::string path = dir.string() + "/";
                        const std::string name(511 - path.size(), 'p');
                        const std::string end = " for reading: " + std::string(kNameTooLong);
                        const size_t kept =
                            255 - std::string("Cannot open ...").size() - end.size();
                        const std::string full = path + name;
                        return "Cannot open ..." + full.substr(full.size() - kept) + end;
                    }},
        // A NUL byte would cut the path short and name another file: the
        // folder's own file for a download, an existing file for an upload.
        RefusedCase{"DownloadPathWithNul", "FILE",
                    [](const fs::path& dir) {
                        return quote((dir / "cut").string() + std::string("\0.txt", 5));
                    },
                    606,
                    [](const fs::path& dir) {
                        return cannotOpen(dir / "cut", "writing",
                                          "The path goes on after a NUL byte");
                    }},
        RefusedCase{
            "UploadPathWithNul", "FTP",
            [](const fs::path&) { return quote(std::string("/etc/hostname\0.txt", 18)); }, 606,
            [](const fs::path&) {
                return cannotOpen("/etc/hostname", "reading", "The path goes on after a NUL byte");
            }},
        // A folder or a device has no size to announce and cannot be rewound
        // for a repeated request: sending one would store an empty file.
        RefusedCase{"UploadOfFolder", "FTP",
                    [](const fs::path& dir) { return quote(dir.string()); }, 606,
                    [](const fs::path& dir) { return cannotOpen(dir, "reading", kFolder); }},
        RefusedCase{
            "UploadOfDevice", "FTP", [](const fs::path&) { return quote(kDevice); }, 606,
            [](const fs::path&) { return cannotOpen(kDevice, "reading", "Not a regular file"); }}),
    testsupport::CaseName());

// ---- Files that are not files: refused at once, never waited on

// What the /FILE or /FTP path names, made in `dir`; `peer` receives a
// descriptor that keeps a FIFO's other end open (-1 for none).
using MakeNotAFile = fs::path (*)(const fs::path& dir, int& peer);

fs::path folder(const fs::path& dir, int&) { return dir; }

#ifdef _WIN32

// Windows' FIFOs are named pipes, which exist only while a server holds one
// open: without a peer the name names nothing.  Opening one never waits.
fs::path pipeName() { return "\\\\.\\pipe\\netfetch-test-" + std::to_string(getpid()); }

fs::path fifoAlone(const fs::path&, int&) { return pipeName(); }

fs::path fifoWithPeer(const fs::path&, int& peer) {
    const HANDLE pipe = CreateNamedPipeW(pipeName().c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1,
                                         4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        ADD_FAILURE() << "CreateNamedPipe: " << GetLastError();
    else
        peer = _open_osfhandle(reinterpret_cast<intptr_t>(pipe), 0);
    return pipeName();
}

// Unix-domain sockets on Windows are not opened by their path; the cases
// are skipped there (windows/skipped.txt).
fs::path unixSocket(const fs::path& dir, int&) {
    ADD_FAILURE() << "no Unix socket to open on Windows";
    return dir / "none";
}

void giveFifoAPeer(const fs::path&) {}

#else

fs::path fifoAlone(const fs::path& dir, int&) {
    fs::path fifo = dir / "fifo";
    if (mkfifo(fifo.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo: " << errno;
    return fifo;
}

fs::path fifoWithPeer(const fs::path& dir, int& peer) {
    fs::path fifo = fifoAlone(dir, peer);
    peer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    return fifo;
}

fs::path unixSocket(const fs::path& dir, int& peer) {
    fs::path path = dir / "socket";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    peer = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(peer, 1))
        ADD_FAILURE() << "cannot listen on " << path;
    return path;
}

// Frees a call stuck in opening the FIFO.
void giveFifoAPeer(const fs::path& fifo) { close(open(fifo.c_str(), O_RDWR | O_NONBLOCK)); }

#endif

struct NotAFileCase {
    const char* name;
    const char* flag;
    MakeNotAFile make;
    const char* reason;  // what S_error gives after the path
};

class FilesNotAFile : public Files, public testing::WithParamInterface<NotAFileCase> {};

// The call runs on a thread of its own (with a host of its own, whose main
// thread it is) so that a call stuck in open() fails the test: after a
// generous wait the FIFO gets its other end, which frees it.
TEST_P(FilesNotAFile, IsRefusedWithoutWaiting) {
    const NotAFileCase& c = GetParam();
    int peer = -1;
    const fs::path path = c.make(dir_, peer);
    Listener listener;
    const std::string statement = std::string("netfetch/") + c.flag + "=" + quote(path.string()) +
                                  " " + quote(listener.url());
    auto call = std::async(std::launch::async, [&] {
        xophost::Host host(testsupport::netfetchOptions());
        xophost::Outcome outcome = host.run(statement);
        return Result{outcome.code, host.numVar("V_Flag").value_or(-1),
                      host.stringVar("S_error").value_or("<unset>")};
    });
    if (call.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the call waited on " << path;
        giveFifoAPeer(path);
    }
    const Result r = call.get();
    if (peer >= 0) close(peer);

    EXPECT_EQ(r.code, 606);
    EXPECT_EQ(r.flag, 1);
    EXPECT_EQ(r.error,
              cannotOpen(path, c.flag == std::string("FILE") ? "writing" : "reading", c.reason));
    EXPECT_EQ(listener.connections(), 0);
}

#ifdef _WIN32
// Windows' named pipe exists only while a server holds it.
constexpr const char* kNoPeer = kNoSuchFile;
#else
// A FIFO without a reader, and a socket, cannot be opened as files at all.
constexpr const char* kNoPeer = "No such device or address";
#endif
constexpr const char* kNotWritable = "Neither a regular file nor a device";
constexpr const char* kNotReadable = "Not a regular file";

INSTANTIATE_TEST_SUITE_P(
    Files, FilesNotAFile,
    testing::Values(NotAFileCase{"DownloadIntoFifoWithoutReader", "FILE", fifoAlone, kNoPeer},
                    NotAFileCase{"DownloadIntoFifoWithReader", "FILE", fifoWithPeer, kNotWritable},
                    NotAFileCase{"DownloadIntoSocket", "FILE", unixSocket, kNoPeer},
                    NotAFileCase{"DownloadIntoFolder", "FILE", folder, kFolder},
#ifdef _WIN32
                    NotAFileCase{"UploadOfFifoWithoutWriter", "FTP", fifoAlone, kNoPeer},
#else
                    NotAFileCase{"UploadOfFifoWithoutWriter", "FTP", fifoAlone, kNotReadable},
#endif
                    NotAFileCase{"UploadOfFifoWithWriter", "FTP", fifoWithPeer, kNotReadable},
                    NotAFileCase{"UploadOfSocket", "FTP", unixSocket, kNoPeer}),
    testsupport::CaseName());

// ---- Uploads

TEST_F(Files, FtpUploadCreatesMissingDirectoriesAndStoresTheExactBytes) {
    std::string body = binaryBytes(200000);
    fs::path local = dir_ / "up.bin";
    writeFile(local, body);
    std::string remote = uniqueName("made") + "/inner/deeper/up.bin";

    Result r = run("netfetch/PASS=" + quote(server("FTP_USER") + ":" + server("FTP_PASS")) +
                   "/FTP=" + quote(local.string()) + " " + quote(server("FTP") + "/" + remote));

    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.flag, 0);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(readFile(fs::path(server("FTP_ROOT")) / remote) == body);
}

TEST_F(Files, EmptyUploadFileStoresAnEmptyFileOverFtp) {
    fs::path local = dir_ / "empty.bin";
    writeFile(local, "");
    fs::path stored = fs::path(server("FTP_ROOT")) / (uniqueName("empty") + ".bin");

    Result r =
        run("String S_getHttp = \"untouched\"\nnetfetch/PASS=" +
            quote(server("FTP_USER") + ":" + server("FTP_PASS")) + "/FTP=" + quote(local.string()) +
            " " + quote(server("FTP") + "/" + stored.filename().string()));

    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.flag, 0);
    ASSERT_TRUE(fs::exists(stored));
    EXPECT_EQ(fs::file_size(stored), 0u);
    // An FTP upload brings no data back: the destination holds the empty text.
    EXPECT_EQ(host().stringVar("S_getHttp"), "");
}

TEST_F(Files, EmptyUploadFileIsAPutWithAnEmptyBodyOverHttp) {
    fs::path local = dir_ / "empty.bin";
    writeFile(local, "");

    Result r =
        run("netfetch/FTP=" + quote(local.string()) + " " + quote(server("HTTPBIN") + "/put"));

    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.flag, 0);
    std::string reply = var("S_getHttp");
    EXPECT_TRUE(replyHas(reply, "data", "")) << reply;
    EXPECT_TRUE(replyHas(reply, "Content-Length", "0")) << reply;
}

// The upload wins over the POST string and the form: httpbin reports a PUT
// whose body is the file, and neither the string nor the field.
TEST_F(Files, UploadWithPostAndFormToHttpIsAPutOfTheFile) {
    fs::path local = dir_ / "put.txt";
    writeFile(local, "file body");

    Result r =
        run("Make/O/T/N=2 fields = {\"field\", \"form value\"}\n"
            "netfetch/POST=\"post string\"/FORM=fields/FTP=" +
            quote(local.string()) + " " + quote(server("HTTPBIN") + "/anything"));

    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.flag, 0);
    std::string reply = var("S_getHttp");
    EXPECT_TRUE(replyHas(reply, "method", "PUT")) << reply;
    EXPECT_TRUE(replyHas(reply, "data", "file body")) << reply;
    EXPECT_EQ(reply.find("post string"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("form value"), std::string::npos) << reply;
}

struct FileWithUploadCase {
    const char* name;
    bool nullFile;
};

class FilesWithUpload : public Files, public testing::WithParamInterface<FileWithUploadCase> {};

// With /FTP the /FILE path is neither read nor opened, and the server's
// reply is kept nowhere: the destination holds the empty text.
TEST_P(FilesWithUpload, UploadIgnoresFileFlagAndStoresNothing) {
    fs::path local = dir_ / "up.txt";
    writeFile(local, "uploaded");
    fs::path existing = dir_ / "existing.txt";
    writeFile(existing, "keep me");
    fs::path absent = dir_ / "absent.txt";
    std::string fileValue = GetParam().nullFile ? "nothing" : quote(absent.string());
    std::string remote = uniqueName("with-file") + ".txt";

    Result r =
        run("String nothing\nString S_getHttp = \"untouched\"\nString dest = \"untouched\"\n"
            "netfetch/PASS=" +
            quote(server("FTP_USER") + ":" + server("FTP_PASS")) + "/FILE=" + fileValue +
            "/FTP=" + quote(local.string()) + " " + quote(server("FTP") + "/" + remote) +
            "\n"
            "netfetch/FILE=" +
            quote(existing.string()) + "/FTP=" + quote(local.string()) + " " +
            quote(server("HTTPBIN") + "/put") + ", dest");

    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.flag, 0);
    EXPECT_EQ(readFile(fs::path(server("FTP_ROOT")) / remote), "uploaded");
    EXPECT_FALSE(fs::exists(absent));
    EXPECT_EQ(readFile(existing), "keep me");
    EXPECT_EQ(host().stringVar("S_getHttp"), "");
    EXPECT_EQ(host().stringVar("dest"), "");
}

INSTANTIATE_TEST_SUITE_P(File, FilesWithUpload,
                         testing::Values(FileWithUploadCase{"Path", false},
                                         FileWithUploadCase{"NullHandle", true}),
                         testsupport::CaseName());

// A sparse file of 4 GiB + 1 byte: the size handed to the library is the
// real one.  The test's server reads the request head and hangs up, so
// nothing of the body needs to travel.
TEST_F(Files, UploadAnnouncesTheFullSizeOfAFileBeyond4GiB) {
    fs::path local = dir_ / "sparse.bin";
    writeFile(local, "");
    fs::resize_file(local, (uint64_t{1} << 32) + 1);
    Listener listener;

    Result r = run("netfetch/FTP=" + quote(local.string()) + " " + quote(listener.url("/big")));
    std::string head = listener.firstHead();

    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.flag, 1);
    EXPECT_NE(head.find("PUT /big "), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Length: 4294967297\r\n"), std::string::npos) << head;
}

// One HTTP upload on a loopback port: reads the request head, runs the
// test's change to the file, lets the body come (100 Continue), reads the
// announced Content-Length, answers 200, and then counts every byte that
// still arrives until the client closes.  A short body is answered too,
// after a pause, so that a client waiting for the rest fails the test
// instead of hanging it.  Those bytes would be the start of
// a second request to a real server.
class UploadListener {
public:
    explicit UploadListener(std::function<void()> beforeBody) : beforeBody_(std::move(beforeBody)) {
        fd_ = testsupport::listenOnLoopback(&port_, 1);
        thread_ = std::thread([this] { serveOne(); });
    }
    ~UploadListener() { finish(); }
    UploadListener(const UploadListener&) = delete;
    UploadListener& operator=(const UploadListener&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }
    // Call after the client's transfer has ended.
    void finish() {
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) testsupport::closeSocket(fd_);
        fd_ = -1;
    }
    std::string body;
    size_t announced = 0;
    size_t afterBody = 0;

private:
    void serveOne() {
        const int client = testsupport::acceptClient(fd_);
        if (client < 0) return;
        std::string received;
        char chunk[65536];
        auto more = [&] {
            const long n = testsupport::receiveSome(client, chunk, sizeof chunk);
            if (n > 0) received.append(chunk, size_t(n));
            return n > 0;
        };
        while (received.find("\r\n\r\n") == std::string::npos && more()) {
        }
        const size_t headEnd = received.find("\r\n\r\n") + 4;
        const std::string head = received.substr(0, headEnd);
        const size_t length = head.find("Content-Length: ");
        if (length != std::string::npos) announced = std::stoul(head.substr(length + 16));
        beforeBody_();
        if (head.find("Expect: 100-continue") != std::string::npos)
            testsupport::sendAll(client, "HTTP/1.1 100 Continue\r\n\r\n");
        // A client that sends less than it announced would wait for the
        // answer as long as this waits for the rest: give up after a while.
        testsupport::setReceiveTimeout(client, 10);
        while (received.size() < headEnd + announced && more()) {
        }
        body = received.substr(headEnd, announced);
        testsupport::sendAll(client,
                             "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        while (more()) {
        }
        afterBody =
            received.size() > headEnd + announced ? received.size() - headEnd - announced : 0;
        testsupport::closeSocket(client);
    }

    std::function<void()> beforeBody_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

struct ChangedUploadCase {
    const char* name;
    size_t sizeAfter;  // what the file holds once the request head is out
    bool fails;
};

class FilesChangedUpload : public Files, public testing::WithParamInterface<ChangedUploadCase> {};

// Exactly the announced bytes leave, and a file that changed between being
// measured and being sent fails the call instead of sending a body that is
// short, or one that runs on into what the server takes as a new request.
TEST_P(FilesChangedUpload, SendsTheAnnouncedSizeOrFails) {
    const ChangedUploadCase& c = GetParam();
    const std::string bytes = binaryBytes(300000);
    fs::path local = dir_ / "changing.bin";
    writeFile(local, bytes.substr(0, 200000));
    UploadListener listener([&] { writeFile(local, bytes.substr(0, c.sizeAfter)); });

    Result r = run("netfetch/FTP=" + quote(local.string()) + " " + quote(listener.url()));
    listener.finish();

    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(listener.announced, 200000u);
    EXPECT_EQ(listener.afterBody, 0u) << "bytes beyond the announced body reached the server";
    if (c.fails) {
        EXPECT_EQ(r.flag, 1);
        EXPECT_NE(r.error.find("changed while it was being sent"), std::string::npos) << r.error;
    } else {
        EXPECT_EQ(r.flag, 0) << r.error;
        EXPECT_TRUE(listener.body == bytes.substr(0, 200000));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FilesChangedUpload,
                         testing::Values(ChangedUploadCase{"Unchanged", 200000, false},
                                         ChangedUploadCase{"Grown", 300000, true},
                                         ChangedUploadCase{"Shrunk", 100000, true}),
                         testsupport::CaseName());

// ---- SFTP and SCP

class FilesSsh : public Files, public testing::WithParamInterface<const char*> {
protected:
    void useHome(const std::string& key) { env_.set(testsupport::kHomeVariable, server(key)); }

    std::string url(const fs::path& remote) const {
        return std::string(GetParam()) + "://127.0.0.1:" + server("SSH_PORT") +
               remote.generic_string();
    }

    std::string credentials() const { return quote(server("SSH_USER") + ":" + server("SSH_PASS")); }

    fs::path remoteFolder() const { return fs::path(server("SSH_ROOT")); }
};

TEST_P(FilesSsh, UploadAndDownloadWithPassword) {
    useHome("SSH_HOME_KNOWN");
    std::string body = binaryBytes(150000);
    fs::path local = dir_ / "up.bin";
    writeFile(local, body);
    fs::path remote = remoteFolder() / (uniqueName(GetParam()) + ".bin");
    fs::path back = dir_ / "back.bin";

    Result up = run("netfetch/PASS=" + credentials() + "/FTP=" + quote(local.string()) + " " +
                    quote(url(remote)));
    ASSERT_EQ(up.code, 0);
    EXPECT_EQ(up.flag, 0) << up.error;
    EXPECT_TRUE(readFile(remote) == body)
        << "remote file of " << readFile(remote).size() << " bytes";

    Result toFile = run("netfetch/PASS=" + credentials() + "/FILE=" + quote(back.string()) + " " +
                        quote(url(remote)));
    EXPECT_EQ(toFile.code, 0);
    EXPECT_EQ(toFile.flag, 0) << toFile.error;
    EXPECT_TRUE(readFile(back) == body) << "file of " << readFile(back).size() << " bytes";

    Result toVar = run("netfetch/PASS=" + credentials() + " " + quote(url(remote)));
    EXPECT_EQ(toVar.code, 0);
    EXPECT_EQ(toVar.flag, 0) << toVar.error;
    EXPECT_TRUE(var("S_getHttp") == body) << "S_getHttp of " << var("S_getHttp").size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Protocol, FilesSsh, testing::Values("sftp", "scp"));

TEST_F(Files, SftpUploadCreatesMissingDirectories) {
    env_.set(testsupport::kHomeVariable, server("SSH_HOME_KNOWN"));
    fs::path local = dir_ / "up.txt";
    writeFile(local, "into new folders");
    fs::path remote = fs::path(server("SSH_ROOT")) / uniqueName("made") / "inner" / "up.txt";

    Result r = run("netfetch/PASS=" + quote(server("SSH_USER") + ":" + server("SSH_PASS")) +
                   "/FTP=" + quote(local.string()) + " " +
                   quote("sftp://127.0.0.1:" + server("SSH_PORT") + remote.generic_string()));

    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.flag, 0) << r.error;
    EXPECT_EQ(readFile(remote), "into new folders");
}

constexpr const char* kUnknownKey = "the server's host key is not in " TEST_KNOWN_HOSTS_NAME;
constexpr const char* kChangedKey =
    "the server's host key differs from the one in " TEST_KNOWN_HOSTS_NAME;

struct HostKeyCase {
    const char* name;
    const char* protocol;
    const char* home;    // a servers key, "" for a home without .ssh, null for no HOME
    const char* reason;  // what S_error says after libcurl's text
};

class FilesHostKey : public Files, public testing::WithParamInterface<HostKeyCase> {};

// The key is checked before authentication, so the refused server gets
// neither the password nor the file.
TEST_P(FilesHostKey, UnverifiedServerGetsNothing) {
    const HostKeyCase& c = GetParam();
    if (!c.home)
        env_.unset(
            testsupport::kHomeVariable);  // the account's home from the user database instead
    else
        env_.set(testsupport::kHomeVariable, *c.home ? server(c.home) : dir_.string());
    fs::path local = dir_ / "secret.txt";
    writeFile(local, "must not arrive");
    fs::path remote = fs::path(server("SSH_ROOT")) / (uniqueName(c.name) + ".txt");

    Result r = run("netfetch/PASS=" + quote(server("SSH_USER") + ":" + server("SSH_PASS")) +
                   "/FTP=" + quote(local.string()) + " " +
                   quote(std::string(c.protocol) + "://127.0.0.1:" + server("SSH_PORT") +
                         remote.generic_string()));

    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.flag, 1);
    EXPECT_EQ(r.error,
              std::string("SSL peer certificate or SSH remote key was not OK: ") + c.reason);
    EXPECT_FALSE(fs::exists(remote));
}

INSTANTIATE_TEST_SUITE_P(
    Refused, FilesHostKey,
    testing::Values(HostKeyCase{"SftpUnknown", "sftp", "SSH_HOME_UNKNOWN", kUnknownKey},
                    HostKeyCase{"ScpUnknown", "scp", "SSH_HOME_UNKNOWN", kUnknownKey},
                    HostKeyCase{"SftpChanged", "sftp", "SSH_HOME_CHANGED", kChangedKey},
                    HostKeyCase{"ScpChanged", "scp", "SSH_HOME_CHANGED", kChangedKey},
                    HostKeyCase{"SftpNoKnownHostsFile", "sftp", "", kUnknownKey},
                    HostKeyCase{"SftpWithoutHome", "sftp", nullptr, kUnknownKey}),
    testsupport::CaseName());

}  // namespace
