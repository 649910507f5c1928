/*
 * Points three entries of a host's table at functions that take a wave handle as a plain pointer
 * to a FakeWave and answer from its fields. Text blocks turn into handles through the host served
 * last. The builders below lay such blocks out as native 64-bit offsets followed by the text
 * bytes.
 */
#include "tests/support/fake_waves.h"

#include <cstring>

namespace testsupport {
namespace {

FakeHost* theWaveHost = nullptr;

FakeWave& waveOf(XopWaveHandle w) { return *reinterpret_cast<FakeWave*>(w); }

int32_t waveType(XopWaveHandle w) { return waveOf(w).type; }
int64_t wavePoints(XopWaveHandle w) { return waveOf(w).points; }

int32_t getTextWaveData(XopWaveHandle w, int32_t mode, XopHandle* block) {
    FakeWave& wave = waveOf(w);
    wave.modesAsked.push_back(mode);
    // An error normally comes with a null block; deliverOnError pairs the error code with a real
    // one.
    const bool deliver = wave.dataError == 0 || wave.deliverOnError;
    *block = deliver ? theWaveHost->makeHandle(wave.block) : nullptr;
    return wave.dataError;
}

void appendOffset(std::string& out, int64_t offset) {
    char bytes[sizeof offset];
    std::memcpy(bytes, &offset, sizeof offset);
    out.append(bytes, sizeof bytes);
}

}  // namespace

void serveFakeWaves(FakeHost& host) {
    theWaveHost = &host;
    host.services.waveType = waveType;
    host.services.wavePoints = wavePoints;
    host.services.getTextWaveData = getTextWaveData;
}

XopWaveHandle handleOf(FakeWave& wave) { return reinterpret_cast<XopWaveHandle>(&wave); }

std::string rawBlock(const std::vector<int64_t>& offsets, std::string_view bytes) {
    std::string out;
    for (int64_t offset : offsets) appendOffset(out, offset);
    out.append(bytes);
    return out;
}

std::string textBlock(const std::vector<std::string>& elements, int64_t base) {
    // One offset more than there are elements: "ab" and "c" with base 0 give 0, 2, 3, then "abc".
    std::vector<int64_t> offsets{base};
    std::string bytes;
    for (const std::string& element : elements) {
        bytes += element;
        offsets.push_back(offsets.back() + static_cast<int64_t>(element.size()));
    }
    return rawBlock(offsets, bytes);
}

}  // namespace testsupport
