// The call's result: a growable byte string (NUL bytes allowed) that the
// memory sink appends to and a report replaces, stored into the host once.
#pragma once

#include <cstddef>
#include <string_view>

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
// writer.  It changes no byte of the block.
void prepareBufferWrite(void* block, size_t capacity, size_t offset, size_t n) noexcept;
