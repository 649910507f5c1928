// The result buffer and the memory sink on their own, with an allocator
// that can be made to run out (tests/testplugin/limited_memory.cpp).
#include "operation/result_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tests/testplugin/limited_memory.h"

namespace {

class ResultBufferTest : public ::testing::Test {
protected:
    // Taken as a baseline, so blocks already alive before the test are not counted as its leaks.
    void SetUp() override { blocksBefore = limitedmemory::liveBlocks(); }
    // Runs after the test body's locals are destroyed, so a block still alive here has lost its
    // owner. The limit is restored first, so a small one does not carry over into the next test.
    void TearDown() override {
        limitedmemory::setLimit(limitedmemory::kDefaultLimit);
        EXPECT_EQ(limitedmemory::liveBlocks(), blocksBefore) << "a block was leaked";
    }
    // Feeds `bytes` to the sink as libcurl would: `nmemb` elements of `size`.
    static size_t deliver(MemorySink& sink, std::string bytes, size_t size, size_t nmemb) {
        // The callback reads size * nmemb bytes, so that product must not exceed the length of the
        // string passed in.
        return WriteMemoryCallback(bytes.data(), size, nmemb, &sink);
    }
    long blocksBefore = 0;
};

// The explicit length is needed: built from the literal alone, the string would end at the first
// NUL and hold just "a".
std::string bytesWithNuls() { return std::string("a\0b\0\0c", 6); }

TEST_F(ResultBufferTest, SinkAppendsEveryChunkWholeWithItsNulBytes) {
    MemorySink sink;
    EXPECT_EQ(deliver(sink, bytesWithNuls(), 1, 6), 6u);
    // Two elements of two bytes return 4: the callback counts bytes, not elements.
    EXPECT_EQ(deliver(sink, "xyzw", 2, 2), 4u);
    EXPECT_EQ(std::string(sink.buffer.data(), sink.buffer.size()), bytesWithNuls() + "xyzw");
    EXPECT_FALSE(sink.outOfMemory);
}

TEST_F(ResultBufferTest, EmptyChunkAppendsNothingAndReturnsZero) {
    MemorySink sink;
    EXPECT_EQ(deliver(sink, "", 1, 0), 0u);
    // Either factor may be zero. The 0 returned then equals the bytes offered, and the clear
    // outOfMemory flag tells it from a refusal.
    EXPECT_EQ(deliver(sink, "", 0, 7), 0u);
    EXPECT_TRUE(sink.buffer.empty());
    EXPECT_FALSE(sink.outOfMemory);
}

// Growth is geometric: a megabyte in one-byte chunks needs only a handful
// of allocations, not one per chunk.
TEST_F(ResultBufferTest, ManySmallChunksCostFewAllocations) {
    MemorySink sink;
    long before = limitedmemory::resizeCalls();
    std::string expected;
    for (int i = 0; i < 1024 * 1024; ++i) {
        // Seven is odd, so the low byte runs through all 256 values before repeating, and a lost
        // or misplaced byte shows in the comparison.
        char byte = static_cast<char>(i * 7);
        expected.push_back(byte);
        ASSERT_EQ(WriteMemoryCallback(&byte, 1, 1, &sink), 1u);
    }
    EXPECT_EQ(std::string(sink.buffer.data(), sink.buffer.size()), expected);
    EXPECT_LE(limitedmemory::resizeCalls() - before, 10);
}

TEST_F(ResultBufferTest, ExhaustedMemoryStopsTheTransferAndKeepsWhatCame) {
    // Room for one chunk of 40 KiB but not for the 80 KiB that two would need.
    limitedmemory::setLimit(64 * 1024);
    MemorySink sink;
    std::string chunk(40 * 1024, 'x');
    EXPECT_EQ(deliver(sink, chunk, 1, chunk.size()), chunk.size());
    EXPECT_EQ(deliver(sink, chunk, 1, chunk.size()), 0u);  // libcurl stops on a short count
    EXPECT_TRUE(sink.outOfMemory);
    EXPECT_EQ(sink.buffer.size(), chunk.size());
}

TEST_F(ResultBufferTest, ProductThatOverflowsIsRefusedWithoutTouchingTheBytes) {
    MemorySink sink;
    // One more than half the maximum, so doubling it wraps to 0. Unchecked, the call would look
    // like an empty chunk; the outOfMemory flag shows that it was refused instead.
    size_t huge = std::numeric_limits<size_t>::max() / 2 + 1;
    EXPECT_EQ(WriteMemoryCallback(nullptr, huge, 2, &sink), 0u);
    EXPECT_TRUE(sink.outOfMemory);
    EXPECT_TRUE(sink.buffer.empty());
}

TEST_F(ResultBufferTest, AssignReplacesAndResizeFillsWithZeros) {
    ResultBuffer buffer;
    ASSERT_TRUE(buffer.append("old content", 11));
    ASSERT_TRUE(buffer.assign("new"));
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), "new");
    // The two added bytes must be written as zeros, since the longer old text had " c" at those
    // positions.
    ASSERT_TRUE(buffer.resize(5));
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string("new\0\0", 5));
    ASSERT_TRUE(buffer.resize(2));
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), "ne");
}

TEST_F(ResultBufferTest, RefusedGrowthKeepsTheContent) {
    limitedmemory::setLimit(32 * 1024);
    ResultBuffer buffer;
    ASSERT_TRUE(buffer.assign("kept"));
    EXPECT_FALSE(buffer.resize(1024 * 1024));
    // Room has to be secured before the old content is overwritten, or a refused assign would lose
    // "kept".
    EXPECT_FALSE(buffer.assign(std::string(1024 * 1024, 'y')));
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), "kept");
}

}  // namespace
