// Placeholder until forms are built: /FORM fails with code 1 instead of
// pretending to succeed.
#include "operation/steps.h"

int formStep(const netFetchRuntimeParams&, CURL*, std::vector<std::string>&, FormList&) {
    return NOMEM;
}
