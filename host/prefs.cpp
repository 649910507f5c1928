#include "host/prefs.h"

#include <iostream>

#include "host/errors.h"
#include "host/native_path.h"
#include "host/prefs_file.h"

namespace xophost {
namespace {

// A plug-in's settings are small; a file far larger is not what it saved
// and would only fill memory, and what is no file (a FIFO, a device) may
// never end.  Either is left where it is, unread, and the user is told.
std::optional<std::string> readPrefsFile(const std::filesystem::path& file) {
    std::string bytes;
    const char* problem = nullptr;
    switch (readSmallFile(file, PrefsStore::kMaxFileSize, bytes)) {
    case FileRead::Read: return bytes;
    case FileRead::Missing: return std::nullopt;
    case FileRead::NotAFile: problem = " is not a regular file"; break;
    case FileRead::TooLarge: problem = " is larger than 1 MiB"; break;
    case FileRead::Failed: problem = " cannot be read"; break;
    }
    std::cerr << "xophost: " << utf8FromPath(file) << problem << "; its settings are not loaded\n";
    return std::nullopt;
}

// Plug-ins save at quit and may not look at the code: the user hears of a
// save that is lost.
int notSaved(const std::filesystem::path& file) {
    std::cerr << "xophost: the preferences could not be written to " << utf8FromPath(file)
              << "; what was saved in this session is lost\n";
    return kPrefsNotSaved;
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
    if (std::filesystem::path file = fileFor(plugin); !file.empty()) bytes = readPrefsFile(file);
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
        return ec ? notSaved(file) : 0;
    }
    // A folder made here is the user's alone, like the files in it.
    if (std::filesystem::create_directories(folder_, ec))
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ec);
    return replaceFile(file, *bytes) ? 0 : notSaved(file);
}

}  // namespace xophost
