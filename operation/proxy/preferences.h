// The plug-in's saved settings: the handle thePreferences, which the plug-in
// owns from start-up (or message 1) until message 12, or null when nothing
// is saved, holding a netFetchPrefs record.  Only the host's main thread
// uses or saves settings, so they need no lock: every function here checks
// the thread itself, and on any other thread reads nothing and writes nothing.
#pragma once

#include <cstdint>

#include "operation/proxy/prefs_record.h"
#include "xopsupport/xop_support.h"

extern Handle thePreferences;

namespace preferences {

// Whether the calling thread may use and save settings.
bool available();

// What the host says of its preferences: `state` non-zero when saved
// settings are to be applied.  0 on another thread, with `state` 0.
int state(uint32_t& prefsState);

// Takes what the host has saved (null for none) at start-up; a handle that
// an earlier start left belonged to that host and is not disposed of.
void start();
// Hands back what this session saved, then replaces the held settings with
// what the host has saved (null for none).
void load();
// Hands the settings to the host when a save of this session changed them
// (whether or not the host keeps them), and lets go of them either way.
void save();
// Lets go of the settings without saving them.
void discard();

// The held record, or null when there is none or it has another size.
const netFetchPrefs* read();
// A save into the record, all or nothing.  prepare() makes the record ready:
// the held one, resized to zero bytes when it had another size (it then held
// nothing that was read), or a new zeroed one that takes its place only at
// commit(); destroyed without commit(), the writer drops a new record.
class Writer {
public:
    Writer() = default;
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // 0, the code of a failed allocation, or NOT_IN_THREADSAFE on another thread.
    int prepare();
    netFetchPrefs& fields();  // after a prepare() that returned 0
    void commit();

private:
    Handle fresh_ = nullptr;
};

}  // namespace preferences
