// A host reduced to its service table, for tests that talk to the plug-in's
// side of the host interface directly: it records what a plug-in registers,
// hands out and keeps preferences handles, and counts the handles alive.
// One instance at a time: the table's functions reach it through a global.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "abi/xop_abi.h"

namespace testsupport {

class FakeHost {
public:
    struct Registration {
        std::string cmdTemplate;
        std::string numVars;
        std::string strVars;
        int32_t paramSize = 0;
        XopExecuteFunc execute = nullptr;
        int32_t options = 0;
    };

    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    XopServices services{};
    XopRecord record{};

    // What RegisterOperation returns, and what it was asked.
    int32_t registerResult = 0;
    std::vector<Registration> registrations;

    // The bytes the host holds as this plug-in's preferences; none when empty.
    std::optional<std::string> storedPrefs;
    int prefsLoads = 0;
    int prefsSaves = 0;
    // Non-zero: loading gives this code and no handle, saving this code and keeps nothing.
    int32_t prefsLoadResult = 0;
    int32_t prefsSaveResult = 0;

    // The calling operation's output variables, as the plug-in set them.
    std::map<std::string, double> numVars;
    std::map<std::string, std::string> strVars;

    // Sends a message to the installed entry and returns its result.
    intptr_t send(int32_t message);

    // Blocks larger than this cannot be had: MemError reports -108.
    size_t memoryLimit = SIZE_MAX;

    // Disposals of handles that were not alive (twice, or never made here).
    int badDisposals = 0;

    // Handles made through the table and not yet disposed of.
    int liveHandles() const;
    XopHandle makeHandle(const std::string& bytes);
    static std::string bytesOf(XopHandle h);
};

}  // namespace testsupport
