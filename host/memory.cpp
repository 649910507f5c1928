// Handles are a small header whose first member is the master pointer, so
// the handle (a pointer to the master pointer) is the header's address.
// All block memory goes through blockAlloc/blockResize/blockFree, the one
// place where a different allocator for large blocks would plug in.
#include "host/memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace xophost {
namespace {

struct HandleHeader {
    char* data;  // the master pointer; must stay the first member
    size_t size;
};

thread_local int16_t lastMemError = kMemOk;

// malloc(0) may return null; a block always has at least one byte behind it.
char* blockAlloc(size_t size) { return static_cast<char*>(std::malloc(size ? size : 1)); }
char* blockResize(char* data, size_t size) {
    return static_cast<char*>(std::realloc(data, size ? size : 1));
}
void blockFree(char* data) { std::free(data); }

HandleHeader* header(XopHandle h) { return reinterpret_cast<HandleHeader*>(h); }

}  // namespace

XopHandle newHandle(size_t size) {
    auto* hdr = new (std::nothrow) HandleHeader{blockAlloc(size), size};
    if (hdr && !hdr->data) {
        delete hdr;
        hdr = nullptr;
    }
    lastMemError = hdr ? kMemOk : kMemFull;
    return hdr ? &hdr->data : nullptr;
}

size_t getHandleSize(XopHandle h) {
    lastMemError = h ? kMemOk : kMemNilHandle;
    return h ? header(h)->size : 0;
}

void setHandleSize(XopHandle h, size_t size) {
    if (!h) {
        lastMemError = kMemNilHandle;
        return;
    }
    char* grown = blockResize(header(h)->data, size);
    if (!grown) {
        lastMemError = kMemFull;  // the block keeps its old size and bytes
        return;
    }
    header(h)->data = grown;
    header(h)->size = size;
    lastMemError = kMemOk;
}

void disposeHandle(XopHandle h) {
    lastMemError = kMemOk;
    if (!h) return;  // disposing of nothing is allowed, as with free()
    blockFree(header(h)->data);
    delete header(h);
}

int16_t memError() { return lastMemError; }

XopHandle handleFromBytes(std::string_view bytes) {
    XopHandle h = newHandle(bytes.size());
    if (h && !bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

std::string_view handleBytes(XopHandle h) {
    if (!h) return {};
    return {header(h)->data, header(h)->size};
}

}  // namespace xophost
