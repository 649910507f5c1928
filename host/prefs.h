// Saved preferences of the plug-ins: bytes per plug-in, kept in a file of
// the preferences folder that is replaced whole on each save.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace xophost {

class PrefsStore {
public:
    // A larger file is not loaded (a warning on standard error instead).
    static constexpr std::uintmax_t kMaxFileSize = 1 << 20;

    // The folder given, or defaultPrefsFolder() (prefs_file.h).
    void setFolder(const std::filesystem::path& folder);

    // What was saved for the plug-in, in this run or an earlier one.
    std::optional<std::string> load(const std::string& plugin);
    // Keeps the bytes and writes them through a temporary file renamed over
    // the old one; nullopt forgets them and removes the file.  Returns 0 or
    // a host code.
    int save(const std::string& plugin, std::optional<std::string_view> bytes);

    std::filesystem::path fileFor(const std::string& plugin) const;

private:
    std::mutex mutex_;
    std::filesystem::path folder_;
    std::map<std::string, std::optional<std::string>> cache_;
};

}  // namespace xophost
