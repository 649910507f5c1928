// The call's result: a growable byte string (NUL bytes allowed) that the
// memory sink appends to and a report replaces, stored into the host once.
#pragma once

#include <cstddef>
#include <string_view>
#include <thread>

// The helper threads that fault a block's pages in ahead of its writer
// (buffer_memory.cpp).  They may still run between two writes, on pages the
// writer has not reached, and are waited for before the block is changed
// otherwise, moved or released.
struct PageWarmers {
    static constexpr unsigned kMost = 8;
    std::thread threads[kMost];
    unsigned running = 0;
    size_t warmTo = 0;  // the block's pages before this offset are, or are being, faulted in
};

class ResultBuffer {
public:
    ResultBuffer() = default;
    ResultBuffer(const ResultBuffer&) = delete;
    ResultBuffer& operator=(const ResultBuffer&) = delete;
    ~ResultBuffer();

    // Appends n bytes; false when memory is exhausted (the content is kept).
    bool append(const char* bytes, size_t n) noexcept;
    // Replaces the content; false when memory is exhausted.
    bool assign(std::string_view bytes) noexcept;
    // Sets the size, filling new bytes with zeros; false when memory is exhausted.
    bool resize(size_t n) noexcept;
    void clear() noexcept { size_ = 0; }

    const char* data() const noexcept { return data_; }
    char* data() noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

private:
    bool reserve(size_t n) noexcept;

    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    PageWarmers warmers_;
};

// What the memory sink writes into: the buffer, and whether an append failed.
struct MemorySink {
    ResultBuffer buffer;
    bool outOfMemory = false;
};

// libcurl's write callback of the memory sink; userdata is a MemorySink.
size_t WriteMemoryCallback(char* ptr, size_t size, size_t nmemb, void* userdata) noexcept;

// Where the result buffer's block comes from.  Kept apart so that the
// platform's large-block tricks live in one place and a test build can link
// an allocator of its own in place of buffer_memory.cpp.
// Grows or shrinks `block` (null for a new one) to `size` bytes, keeping its
// content; null when memory is exhausted, the old block then untouched.
void* resizeBufferBlock(void* block, size_t size) noexcept;
// Releases a block of `capacity` bytes from resizeBufferBlock; null is
// allowed.
void releaseBufferBlock(void* block, size_t capacity) noexcept;
// Called before n bytes are written at `offset` of a block of `capacity`
// bytes: a hint that lets the platform fault the pages in ahead of the
// writer, on `warmers` that may go on after it returns.  It changes no
// byte of the block.
void prepareBufferWrite(PageWarmers& warmers, void* block, size_t capacity, size_t offset,
                        size_t n) noexcept;
// Waits for the warmers; before the block is written other than by the
// appends that prepareBufferWrite was told of, resized or released.
void settleBufferWrites(PageWarmers& warmers) noexcept;
