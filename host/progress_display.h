// The one-line display of a running call's progress that xophost draws on a
// terminal: drawn once a call has run for more than a second, redrawn with
// each report, and cleared when the call ends.  Nothing at all when the
// output is not a terminal, so scripts and their logs see no change.
#pragma once

#include <mutex>
#include <string>

#include "host/host.h"

namespace xophost {

// "received 1.5 MiB of 10.0 MiB (15%) at 750.0 KiB/s"; the total and
// percentage only when the total is known, the rate once time has passed.
std::string progressLine(const Progress& progress);

class ProgressDisplay {
public:
    explicit ProgressDisplay(int fd);  // draws only when fd is a terminal (a console)
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    void show(const Progress& progress);  // from any thread

private:
    void draw(const std::string& line);  // in place of the line shown; "" clears it

    int fd_;
    bool terminal_;
    size_t shownWidth_ = 0;  // of the line shown, 0 for none
    std::mutex mutex_;
};

}  // namespace xophost
