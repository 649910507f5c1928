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
