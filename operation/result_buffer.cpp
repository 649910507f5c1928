// The call's result buffer and the memory sink that fills it.
#include "operation/result_buffer.h"

#include <cstring>
#include <limits>

#include "operation/result_buffer.h"

namespace {

constexpr size_t kFirstCapacity = 16 * 1024;

// The smallest capacity of the doubling series that holds `needed`; the
// exact need when doubling would overflow.
size_t grownCapacity(size_t current, size_t needed) noexcept {
    size_t capacity = current == 0 ? kFirstCapacity : current;
    while (capacity < needed) {
        if (capacity > std::numeric_limits<size_t>::max() / 2) return needed;
        capacity *= 2;
    }
    return capacity;
}

}  // namespace

ResultBuffer::~ResultBuffer() {
    settleBufferWrites(warmers_);
    releaseBufferBlock(data_, capacity_);
}

bool ResultBuffer::reserve(size_t n) noexcept {
    if (n <= capacity_) return true;
    size_t capacity = grownCapacity(capacity_, n);
    settleBufferWrites(warmers_);
    void* block = resizeBufferBlock(data_, capacity);
    if (block == nullptr) return false;
    data_ = static_cast<char*>(block);
    capacity_ = capacity;
    return true;
}

bool ResultBuffer::append(const char* bytes, size_t n) noexcept {
    if (n == 0) return true;
    if (n > std::numeric_limits<size_t>::max() - size_) return false;
    if (!reserve(size_ + n)) return false;
    prepareBufferWrite(warmers_, data_, capacity_, size_, n);
    std::memcpy(data_ + size_, bytes, n);
    size_ += n;
    return true;
}

bool ResultBuffer::assign(std::string_view bytes) noexcept {
    settleBufferWrites(warmers_);
    if (!reserve(bytes.size())) return false;
    if (!bytes.empty()) std::memmove(data_, bytes.data(), bytes.size());
    size_ = bytes.size();
    return true;
}

bool ResultBuffer::resize(size_t n) noexcept {
    settleBufferWrites(warmers_);
    if (!reserve(n)) return false;
    if (n > size_) std::memset(data_ + size_, 0, n - size_);
    size_ = n;
    return true;
}

size_t WriteMemoryCallback(char* ptr, size_t size, size_t nmemb, void* userdata) noexcept {
    auto* sink = static_cast<MemorySink*>(userdata);
    size_t total = 0;
    // A product that overflows cannot be held either: stop like exhausted memory.
    if (__builtin_mul_overflow(size, nmemb, &total) || !sink->buffer.append(ptr, total)) {
        sink->outOfMemory = true;
        return 0;
    }
    return total;
}
