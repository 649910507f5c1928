#include "host/prefs.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include "host/errors.h"

namespace xophost {
namespace {

std::filesystem::path defaultFolder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "xophost";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config" / "xophost";
    return {};
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

// Written and flushed to disk under a unique name, then renamed over the
// file, so a reader sees either the old bytes or the new ones.
bool replaceFile(const std::filesystem::path& file, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp = file;
    temp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), file.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

// A plug-in's settings are small; a file far larger is not what it saved
// and would only fill memory.  It is left where it is, unread.
bool tooLarge(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size <= PrefsStore::kMaxFileSize) return false;
    std::cerr << "xophost: " << file.string()
              << " is larger than 1 MiB; its settings are not loaded\n";
    return true;
}

}  // namespace

void PrefsStore::setFolder(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    folder_ = folder.empty() ? defaultFolder() : folder;
}

std::filesystem::path PrefsStore::fileFor(const std::string& plugin) const {
    return folder_.empty() ? std::filesystem::path() : folder_ / (plugin + ".prefs");
}

std::optional<std::string> PrefsStore::load(const std::string& plugin) {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(plugin);
    if (it != cache_.end()) return it->second;
    std::optional<std::string> bytes;
    if (std::filesystem::path file = fileFor(plugin); !file.empty() && !tooLarge(file)) {
        std::ifstream in(file, std::ios::binary);
        if (in) bytes = std::string(std::istreambuf_iterator<char>(in), {});
    }
    cache_[plugin] = bytes;
    return bytes;
}

int PrefsStore::save(const std::string& plugin, std::optional<std::string_view> bytes) {
    std::lock_guard lock(mutex_);
    cache_[plugin] = bytes ? std::optional<std::string>(std::string(*bytes)) : std::nullopt;
    std::filesystem::path file = fileFor(plugin);
    if (file.empty()) return 0;  // no folder to keep them in: this run only
    std::error_code ec;
    if (!bytes) {
        std::filesystem::remove(file, ec);
        return ec ? kPrefsNotSaved : 0;
    }
    // A folder made here is the user's alone, like the files in it.
    if (std::filesystem::create_directories(folder_, ec))
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
    return replaceFile(file, *bytes) ? 0 : kPrefsNotSaved;
}

}  // namespace xophost
