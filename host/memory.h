// The Memory Manager behind the service table: relocatable blocks reached
// through a master pointer, and the per-thread result of the last call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "abi/xop_abi.h"

namespace xophost {

enum : int16_t { kMemOk = 0, kMemFull = 1, kMemNilHandle = 185 };

XopHandle newHandle(size_t size);
size_t getHandleSize(XopHandle h);
void setHandleSize(XopHandle h, size_t size);
void disposeHandle(XopHandle h);
int16_t memError();

// Test hook: when set, every block that newHandle or setHandleSize would
// take or grow asks the gate first, and a zero answer fails it as exhausted
// memory would.  Null (the default) lets everything through.
using AllocationGate = int (*)();
void setAllocationGate(AllocationGate gate);

// A new handle holding a copy of these bytes, or null when memory is exhausted.
XopHandle handleFromBytes(std::string_view bytes);
std::string_view handleBytes(XopHandle h);

// Sets a string variable's value to a copy of these bytes (null data with
// length 0 is the empty text); throws std::bad_alloc when memory is
// exhausted, leaving the value as it was.
void storeBytes(std::optional<std::string>& value, const char* data, size_t length);

}  // namespace xophost
