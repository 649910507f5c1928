// Feeds the call parser and record filling arbitrary flags and parameters:
// the input follows "netfetch" in one statement, against a template like the
// plug-in's.  A bad call must end with a host error; a call that parses must
// hand over a record whose handles and name field can be read whole.
#include <cstdint>
#include <string>

#include "tests/fuzz/host_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hostfuzz::runStatements("netfetch" + std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
