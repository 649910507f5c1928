// Plug-ins that fail to load in one way each, chosen by a compile
// definition, for the host's table of loading failures.
#include <stdexcept>

#include "xopsupport/xop_support.h"

#if defined(BROKEN_NO_MAIN)
extern "C" XOP_EXPORT int NotXOPMain(XopRecord*) { return 0; }
#elif defined(BROKEN_THROWS)
// Registers its operation, then lets an exception out: the host must drop
// what it registered along with the module.
namespace {
int32_t execute(void*) { return 0; }
}  // namespace

extern "C" XOP_EXPORT int XOPMain(XopRecord* record) {
    if (!XOPInit(record)) return 1;
    RegisterOperation("broken string", "", "", 4 + 8 + 4 + 16, execute, 0);
    throw std::runtime_error("thrown by XOPMain");
}
#else
namespace {
int32_t execute(void*) { return 0; }
}  // namespace

extern "C" XOP_EXPORT int XOPMain(XopRecord* record) {
    if (!XOPInit(record)) return 1;
#if defined(BROKEN_BAD_SIZE)
    // The template implies 4 + 8 + 4 + 4 + 8 + 4 + 16 = 48 bytes.
    int err = RegisterOperation("broken/N=number string", "", "", 40, execute, 0);
#else
    int err = RegisterOperation("broken/N=(number string", "", "", 48, execute, 0);
#endif
    SetXOPResult(err);
    return err ? 1 : 0;
}
#endif
