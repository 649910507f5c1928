// Feeds the host's template parser arbitrary text.  Whatever the bytes, it
// either refuses them with a host error or gives a layout whose every slot
// lies inside the record, ahead of the trailer, and which the same text
// gives again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/errors.h"
#include "host/optemplate.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void checkSlot(const xophost::OpTemplate& t, const xophost::ParamSlot& slot, bool hasValue) {
    require(slot.encountered + 4 <= t.trailerOffset);
    if (!hasValue) return;
    require(slot.value + xophost::valueSize(slot.type) <= t.trailerOffset);
    require(slot.paramsSet + 4 <= t.trailerOffset);
}

void checkLayout(const xophost::OpTemplate& t) {
    require(t.recordSize >= t.trailerOffset + sizeof(xophost::RecordTrailer));
    for (const xophost::FlagSpec& flag : t.flags) {
        checkSlot(t, flag.slot, flag.hasValue);
        require(t.findFlag(flag.name) != nullptr);
    }
    for (const xophost::MainParamSpec& param : t.params) checkSlot(t, param.slot, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const xophost::OpTemplate first = xophost::parseTemplate(text);
        checkLayout(first);
        const xophost::OpTemplate again = xophost::parseTemplate(text);
        require(again.recordSize == first.recordSize && again.flags.size() == first.flags.size() &&
                again.params.size() == first.params.size());
    } catch (const xophost::HostError& e) {
        require(e.code == xophost::kBadTemplate);
    }
    return 0;
}
