// Test helpers shared by every suite (server() lives in servers.cpp).
#include "tests/support/support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "tests/support/sockets.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// The folders handed out, removed when the process ends.
class TempFolders {
public:
    ~TempFolders() {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    fs::path forTest(const std::string& test) {
        std::lock_guard lock(mutex_);
        auto it = folders_.find(test);
        if (it != folders_.end()) return it->second;
        fs::path folder = root() / ("t" + std::to_string(folders_.size()));
        fs::create_directories(folder);
        return folders_[test] = folder;
    }

private:
    fs::path root() {
        if (root_.empty()) root_ = makeRoot();
        return root_;
    }

#ifdef _WIN32
    // On the drive of the servers' Linux paths, so that the tests can keep
    // using those while the current folder is one of these.
    // A name no other process takes at the same time, nor a folder left
    // behind: the process's id and a random number.
    static fs::path makeRoot() {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path folder = "Z:\\tmp\\netfetch-test-" +
                                    std::to_string(GetCurrentProcessId()) + "-" +
                                    std::to_string(random());
            if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
            if (GetLastError() != ERROR_ALREADY_EXISTS) break;
        }
        throw std::runtime_error("cannot make a temporary folder in Z:\\tmp");
    }
#else
    static fs::path makeRoot() {
        std::string pattern = (fs::temp_directory_path() / "netfetch-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        return pattern;
    }
#endif

    std::mutex mutex_;
    fs::path root_;
    std::map<std::string, fs::path> folders_;
};

TempFolders& tempFolders() {
    static TempFolders folders;
    return folders;
}

std::string currentTestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : "(no test)";
}

}  // namespace

fs::path tempDir() { return tempFolders().forTest(currentTestName()); }

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) ADD_FAILURE() << "cannot read " << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::vector<NotAFile> notAFileCases() {
    return {
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
#ifndef _WIN32
        {"a FIFO",
         [](const fs::path& at) {
             if (mkfifo(at.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo: " << errno;
         }},
        {"a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
#endif
    };
}

std::string fileUrl(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    const std::string generic(text.begin(), text.end());
    return "file://" + std::string(generic.starts_with('/') ? "" : "/") + generic;
}

// Printable ASCII stays as it is; everything else becomes \xHH.
std::string quote(std::string_view bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (char c : bytes) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u >= 0x20 && u < 0x7f) {
            out += c;
        } else {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out + "\"";
}

std::string compact(std::string json) {
    std::erase_if(json, [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
    return json;
}

fs::path netfetchBundle() { return NETFETCH_BUNDLE; }
fs::path testPluginBundle() { return RECORD_PLUGIN_BUNDLE; }

namespace {

// A socket bound to a free port of 127.0.0.1, listening with `backlog` or,
// when that is negative, not listening.
int onLoopback(int* port, int backlog) {
    const int fd = streamSocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (backlog >= 0 && listen(fd, backlog) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot bind a socket on the loopback interface";
        if (fd >= 0) closeSocket(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

int listenOnLoopback(int* port, int backlog) { return onLoopback(port, backlog); }

// The socket stays bound, never listening, until the process ends: a port
// closed again could be handed to a listener of a test running meanwhile.
int closedPort() {
    int port = 0;
    onLoopback(&port, -1);
    return port;
}

xophost::HostOptions netfetchOptions() {
    static std::atomic<int> count{0};
    xophost::HostOptions options;
    options.prefsDir = tempDir() / ("prefs" + std::to_string(count++));
    options.plugins = {netfetchBundle()};
    return options;
}

}  // namespace testsupport
