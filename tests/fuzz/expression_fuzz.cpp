// Feeds the expression evaluator arbitrary text as the argument list of
// print: literals, escapes, names, wave elements, functions and nesting.
// Any outcome is fine but a crash, a sanitizer report or an error that is
// not the host's.
#include <cstdint>
#include <string>

#include "tests/fuzz/host_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hostfuzz::runStatements("print " + std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
