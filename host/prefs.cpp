#include "host/prefs.h"

#include <fstream>
#include <iostream>
#include <iterator>

#include "host/errors.h"
#include "host/native_path.h"
#include "host/prefs_file.h"

namespace xophost {
namespace {

// A plug-in's settings are small; a file far larger is not what it saved
// and would only fill memory.  It is left where it is, unread.
bool tooLarge(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size <= PrefsStore::kMaxFileSize) return false;
    std::cerr << "xophost: " << utf8FromPath(file)
              << " is larger than 1 MiB; its settings are not loaded\n";
    return true;
}

}  // namespace

void PrefsStore::setFolder(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    folder_ = folder.empty() ? defaultPrefsFolder() : folder;
}

std::filesystem::path PrefsStore::fileFor(const std::string& plugin) const {
    return folder_.empty() ? std::filesystem::path() : folder_ / pathFromUtf8(plugin + ".prefs");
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
