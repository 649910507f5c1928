#include "host/progress_display.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdio>

namespace xophost {
namespace {

constexpr double kQuietSeconds = 1.0;

#ifdef _WIN32
HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A console, not a file or pipe (the C runtime's isatty also takes the NUL
// device for a terminal).
bool isTerminal(int fd) {
    DWORD mode = 0;
    return GetConsoleMode(handleOf(fd), &mode) != 0;
}

// A Windows console draws escape sequences only when asked to, and a classic
// one never does: the line is drawn again over itself after a carriage
// return, padded with spaces over the rest of the line it replaces.
std::string replacing(size_t shownWidth, const std::string& line) {
    std::string text = "\r" + line;
    if (shownWidth > line.size()) text.append(shownWidth - line.size(), ' ');
    if (line.empty()) text += '\r';
    return text;
}
#else
bool isTerminal(int fd) { return ::isatty(fd) == 1; }

std::string replacing(size_t, const std::string& line) { return "\r\x1b[K" + line; }
#endif

std::string amount(double bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

}  // namespace

std::string progressLine(const Progress& p) {
    const bool upload = p.sendTotal > 0 || p.sent > p.received;
    const int64_t done = upload ? p.sent : p.received;
    const int64_t total = upload ? p.sendTotal : p.receiveTotal;
    std::string line = (upload ? "sent " : "received ") + amount(double(done));
    if (total > 0) {
        line += " of " + amount(double(total)) + " (" +
                std::to_string(int(100.0 * double(done) / double(total))) + "%)";
    }
    if (p.seconds > 0) line += " at " + amount(double(done) / p.seconds) + "/s";
    return line;
}

ProgressDisplay::ProgressDisplay(int fd) : fd_(fd), terminal_(isTerminal(fd)) {}

void ProgressDisplay::show(const Progress& progress) {
    if (!terminal_) return;
    std::lock_guard lock(mutex_);
    if (progress.done) {
        if (shownWidth_ > 0) draw("");
    } else if (progress.seconds > kQuietSeconds) {
        draw(progressLine(progress));
    }
}

void ProgressDisplay::draw(const std::string& line) {
    const std::string text = replacing(shownWidth_, line);
    shownWidth_ = line.size();
#ifdef _WIN32
    DWORD written = 0;
    WriteFile(handleOf(fd_), text.data(), DWORD(text.size()), &written, nullptr);
#else
    [[maybe_unused]] ssize_t written = ::write(fd_, text.data(), text.size());
#endif
}

}  // namespace xophost
