// Placeholder until proxies are built: /PROX and /PPAS fail with code 1
// instead of pretending to succeed.
#include "operation/steps.h"

int proxyStep(const netFetchRuntimeParams& p, CURL*, const std::string&, uint32_t, std::string&) {
    return p.proxFlagEncountered != 0 ? NOMEM : 0;
}

int proxyCredentialsStep(const netFetchRuntimeParams& p, CURL*, uint32_t, std::string&) {
    return p.ppasFlagEncountered != 0 ? NOMEM : 0;
}
