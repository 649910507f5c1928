// Made-up waves served through a FakeHost's table, so that plug-in code
// linked into a test can be handed text blocks no real host would send.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "abi/xop_abi.h"
#include "tests/support/fake_host.h"

namespace testsupport {

// What the fake host answers for one wave.
struct FakeWave {
    int32_t type = 0;                 // 0 is the text type
    int64_t points = 0;               // what WavePoints reports
    std::string block;                // the bytes that GetTextWaveData delivers
    int32_t dataError = 0;            // GetTextWaveData's code
    bool deliverOnError = false;      // a block is handed over even with dataError
    std::vector<int32_t> modesAsked;  // the modes GetTextWaveData was called with
};

// Makes the host's table serve FakeWaves; the host must outlive their use.
void serveFakeWaves(FakeHost& host);

XopWaveHandle handleOf(FakeWave& wave);

// A well-formed text block for these elements, its offsets counted from `base`.
std::string textBlock(const std::vector<std::string>& elements, int64_t base = 0);

// A block made of these offsets followed by `bytes`.
std::string rawBlock(const std::vector<int64_t>& offsets, std::string_view bytes);

}  // namespace testsupport
