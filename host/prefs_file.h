// Where the preferences file lives and how it is replaced, the platform's
// way: $XDG_CONFIG_HOME/xophost or ~/.config/xophost with fsync and rename
// on Linux and macOS; %APPDATA%\xophost with ReplaceFileW on Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace xophost {

// The default folder of saved preferences; empty when none can be found.
std::filesystem::path defaultPrefsFolder();

enum class FileRead { Read, Missing, NotAFile, TooLarge, Failed };

// Reads the whole of `file` into `bytes` when it is a regular file of at
// most `limit` bytes.  Never waits for a peer (a FIFO is refused, not
// opened for good) and never reads more than `limit` + 1 bytes, whatever
// the file claims to be.
FileRead readSmallFile(const std::filesystem::path& file, std::uintmax_t limit, std::string& bytes);

// Writes `bytes` to a new file beside `file`, flushes it to disk and puts it
// in place of `file` in one step, so a reader sees either the old bytes or
// the new ones.  False, with nothing left behind, when any step fails.
bool replaceFile(const std::filesystem::path& file, std::string_view bytes);

}  // namespace xophost
