// textWaveToTokens and the form step over a fake host: well-formed and
// malformed text blocks, the codes for waves it cannot read, and the block
// disposed on every path.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "operation/form.h"
#include "tests/support/case_names.h"
#include "tests/support/fake_waves.h"
#include "xopsupport/xop_support.h"

namespace {

using testsupport::FakeWave;
using testsupport::rawBlock;
using testsupport::textBlock;
using Tokens = std::vector<std::string>;
using namespace std::string_literals;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

FakeWave textWave(int64_t points, std::string block) {
    FakeWave wave;
    wave.points = points;
    wave.block = std::move(block);
    return wave;
}

class TextBlock : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::serveFakeWaves(host_);
        ASSERT_TRUE(XOPInit(&host_.record));
    }
    // Runs after every test of this fixture and of the parameterised one derived from it, so error
    // paths are held to the same disposal rule as successful reads.
    void TearDown() override {
        EXPECT_EQ(host_.liveHandles(), 0) << "the text block is disposed";
        EXPECT_EQ(host_.badDisposals, 0);
    }

    int read(FakeWave& wave) {
        // Starts from a filled list, so a call that returns without clearing it is noticed.
        tokens = {"left over"};
        return textWaveToTokens(testsupport::handleOf(wave), tokens);
    }

    Tokens tokens;

private:
    testsupport::FakeHost host_;
};

TEST_F(TextBlock, ElementsArriveWholeWhateverTheOffsetsCountFrom) {
    const Tokens elements = {"x", "", "with\0nul"s, "\0"s, "last element"};
    // Only differences between offsets count. The elements take 1 + 0 + 8 + 1 + 12 = 22 bytes, so
    // even from kMax - 100 the last offset is kMax - 78 and doesn't overflow.
    for (int64_t base : {int64_t{0}, int64_t{4096}, int64_t{-77}, kMax - 100}) {
        FakeWave wave = textWave(5, textBlock(elements, base));
        EXPECT_EQ(read(wave), 0) << "base " << base;
        EXPECT_EQ(tokens, elements) << "base " << base;
        // The data must be requested exactly once, in mode 2.
        EXPECT_EQ(wave.modesAsked, std::vector<int32_t>{2});
    }
}

TEST_F(TextBlock, BytesBehindTheLastElementAreIgnored) {
    // The last offset puts the end of the elements at 3 bytes, so the seven behind them belong to
    // none.
    FakeWave wave = textWave(2, textBlock({"a", "bb"}) + "padding");
    EXPECT_EQ(read(wave), 0);
    EXPECT_EQ(tokens, (Tokens{"a", "bb"}));
}

TEST_F(TextBlock, NoElementsGiveAnEmptyList) {
    // A negative count is treated like zero: success with an empty list, not an error.
    for (int64_t points : {int64_t{0}, int64_t{-1}, kMin}) {
        FakeWave wave = textWave(points, textBlock({}));
        EXPECT_EQ(read(wave), 0) << points;
        EXPECT_TRUE(tokens.empty()) << points;
    }
}

TEST_F(TextBlock, NullWaveAndNumericWave) {
    tokens = {"left over"};
    EXPECT_EQ(textWaveToTokens(nullptr, tokens), NOWAV);

    FakeWave numeric = textWave(1, textBlock({"1"}));
    numeric.type = 2;
    EXPECT_EQ(read(numeric), EXPECTED_TEXT_WAVE);
    EXPECT_TRUE(numeric.modesAsked.empty()) << "a numeric wave's data is never asked for";
    EXPECT_TRUE(tokens.empty());
}

TEST_F(TextBlock, HostErrorIsPassedOnAndAnyDeliveredBlockDisposed) {
    // With delivered set, the fake host hands over a block although it reports an error. The
    // caller owns it even then, and TearDown fails if it stays alive.
    for (bool delivered : {false, true}) {
        FakeWave wave = textWave(1, textBlock({"a"}));
        wave.dataError = 1234;
        wave.deliverOnError = delivered;
        EXPECT_EQ(read(wave), 1234);
        EXPECT_TRUE(tokens.empty());
    }
}

// The form step over the same fake host: the codes it gives before a
// transfer could start, and a field libcurl refuses stops the form.
TEST_F(TextBlock, FormStepStopsAtAWaveItCannotReadOrANameItCannotSend) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    ASSERT_NE(curl.get(), nullptr);
    FormList form;
    EXPECT_EQ(formStep(nullptr, nullptr, tokens, form), NOWAV);
    EXPECT_EQ(form.first, nullptr);

    FakeWave wave = textWave(6, textBlock({"ok", "na\0me"s, "last", "1", "2", "3"}));
    EXPECT_EQ(formStep(testsupport::handleOf(wave), curl.get(), tokens, form),
              kFormFieldRefusedError);
    // The field before the refused one may already be in the list, and this test has to free it
    // because the fixture holds no form.
    if (form.first != nullptr) curl_formfree(form.first);
}

struct Malformed {
    const char* what;
    int64_t points;
    std::string block;
};

void PrintTo(const Malformed& malformed, std::ostream* out) { *out << malformed.what; }

class MalformedTextBlock : public TextBlock, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedTextBlock, IsRefusedWithoutReadingOutsideIt) {
    FakeWave wave = textWave(GetParam().points, GetParam().block);
    EXPECT_EQ(read(wave), kCorruptTextBlockError);
    EXPECT_TRUE(tokens.empty());
}

// A block starts with points + 1 offsets of 8 bytes, so 3 points need 32 bytes where the short
// table has 24. Offsets 0, 3, 1 would give the second element a length of -2. From kMax down to
// kMin the difference wraps to 1 in 64 bits, so the offsets themselves must be compared. For the
// counts, kMax + 1 overflows; 2^61 points need 2^64 + 8 bytes, which wraps to a harmless-looking
// 8; 2^60 - 2 points need 2^63 - 8, which fits the type but not the block.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedTextBlock,
    ::testing::Values(
        Malformed{"offsets going down", 2, rawBlock({0, 3, 1}, "abc")},
        Malformed{"offsets going down across the sign", 1, rawBlock({kMax, kMin}, "")},
        Malformed{"last element past the end", 2, rawBlock({0, 1, 4}, "abc")},
        Malformed{"offsets spanning the whole range", 1, rawBlock({kMin, kMax}, "abc")},
        Malformed{"table longer than the block", 3, rawBlock({0, 1, 2}, "")},
        Malformed{"block shorter than one offset", 1, "1234"}, Malformed{"empty block", 1, ""},
        Malformed{"count whose table cannot be addressed", kMax, textBlock({"a"})},
        Malformed{"count whose table size overflows", int64_t{1} << 61, textBlock({"a"})},
        Malformed{"count whose table just fits in memory", (int64_t{1} << 60) - 2,
                  textBlock({"a"})}),
    testsupport::CaseName());

}  // namespace
