#include "host/progress_display.h"

#include <unistd.h>

#include <cstdio>

namespace xophost {
namespace {

constexpr double kQuietSeconds = 1.0;
constexpr const char* kClearLine = "\r\x1b[K";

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

ProgressDisplay::ProgressDisplay(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) {}

void ProgressDisplay::show(const Progress& progress) {
    if (!terminal_) return;
    std::lock_guard lock(mutex_);
    if (progress.done) {
        if (drawn_) write(kClearLine);
        drawn_ = false;
    } else if (progress.seconds > kQuietSeconds) {
        write(kClearLine + progressLine(progress));
        drawn_ = true;
    }
}

void ProgressDisplay::write(const std::string& text) {
    [[maybe_unused]] ssize_t written = ::write(fd_, text.data(), text.size());
}

}  // namespace xophost
