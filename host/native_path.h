// Paths between the command language, whose text is UTF-8, and the file
// system.  On Windows a path made from a plain string would be read in the
// ANSI code page, so every conversion goes through these two.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace xophost {

inline std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace xophost
