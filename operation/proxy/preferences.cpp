// The saved settings and their one rule: the main thread alone touches them.
#include "operation/proxy/preferences.h"

#include <cstring>

Handle thePreferences = nullptr;

namespace preferences {
namespace {

// Whether a save of this session changed the held settings: only then are
// they handed back at message 12, so that a session that saved nothing
// never writes its copy over what another session saved meanwhile.
bool changed = false;

}  // namespace

bool available() { return RunningInMainThread() != 0; }

int state(uint32_t& prefsState) {
    prefsState = 0;
    return available() ? GetPrefsState(&prefsState) : 0;
}

void start() {
    if (!available()) return;
    thePreferences = nullptr;
    changed = false;
    GetXOPPrefsHandle(&thePreferences);  // on failure the handle stays null
}

// A new experiment reads the settings afresh; what this session saved goes
// back to the host first, or a /S save made before it would be lost.
void load() {
    if (!available()) return;
    save();
    GetXOPPrefsHandle(&thePreferences);  // on failure the handle stays null
}

void save() {
    if (!available()) return;
    if (changed && thePreferences != nullptr) SaveXOPPrefsHandle(thePreferences);
    discard();
}

void discard() {
    if (!available()) return;
    if (thePreferences != nullptr) DisposeHandle(thePreferences);
    thePreferences = nullptr;
    changed = false;
}

const netFetchPrefs* read() {
    if (!available() || thePreferences == nullptr ||
        GetHandleSize(thePreferences) != sizeof(netFetchPrefs))
        return nullptr;
    return reinterpret_cast<const netFetchPrefs*>(*thePreferences);
}

Writer::~Writer() {
    if (fresh_) DisposeHandle(fresh_);
}

int Writer::prepare() {
    if (!available()) return NOT_IN_THREADSAFE;
    if (!thePreferences) {
        fresh_ = NewHandle(sizeof(netFetchPrefs));
        if (!fresh_) {
            // A host that reports no code for a failed allocation still failed.
            int code = MemError();
            return code ? code : NOMEM;
        }
        std::memset(*fresh_, 0, sizeof(netFetchPrefs));
        return 0;
    }
    if (GetHandleSize(thePreferences) == sizeof(netFetchPrefs)) return 0;
    SetHandleSize(thePreferences, sizeof(netFetchPrefs));
    if (int code = MemError()) return code;
    if (GetHandleSize(thePreferences) != sizeof(netFetchPrefs)) return NOMEM;
    std::memset(*thePreferences, 0, sizeof(netFetchPrefs));
    return 0;
}

netFetchPrefs& Writer::fields() {
    return *reinterpret_cast<netFetchPrefs*>(*(fresh_ ? fresh_ : thePreferences));
}

void Writer::commit() {
    if (fresh_) thePreferences = fresh_;
    fresh_ = nullptr;
    changed = true;
}

}  // namespace preferences
