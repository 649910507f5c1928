// Feeds textWaveToTokens arbitrary text blocks through the fake host.  Input:
// 8 bytes of element count in machine order, then the block.  Whatever the
// bytes, the call must not read outside the block, must dispose it, and on
// success must return exactly the bytes behind the offset table.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "operation/form.h"
#include "tests/support/fake_waves.h"
#include "xopsupport/xop_support.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void checkSuccess(const testsupport::FakeWave& wave, const std::vector<std::string>& tokens) {
    if (wave.points <= 0) {
        require(tokens.empty());
        return;
    }
    require(tokens.size() == static_cast<size_t>(wave.points));
    std::string joined;
    for (const std::string& token : tokens) joined += token;
    const size_t tableSize = (tokens.size() + 1) * sizeof(int64_t);
    require(wave.block.compare(tableSize, joined.size(), joined) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static testsupport::FakeHost host;
    static const bool installed = (testsupport::serveFakeWaves(host), XOPInit(&host.record));
    require(installed);
    testsupport::FakeWave wave;
    if (size >= sizeof(int64_t)) {
        std::memcpy(&wave.points, data, sizeof(int64_t));
        data += sizeof(int64_t);
        size -= sizeof(int64_t);
    }
    wave.block.assign(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> tokens{"left over"};
    const int err = textWaveToTokens(testsupport::handleOf(wave), tokens);
    require(host.liveHandles() == 0 && host.badDisposals == 0);
    if (err == 0) {
        checkSuccess(wave, tokens);
    } else {
        require(err == kCorruptTextBlockError && tokens.empty());
    }
    return 0;
}
