// Placeholder until downloads to files and uploads are built: /FILE and
// /FTP fail with code 1 instead of pretending to succeed.
#include "operation/steps.h"

int uploadStep(const netFetchRuntimeParams&, CURL*, FILE**) { return NOMEM; }

int sinkChoice(const netFetchRuntimeParams& p, CURL* curl, FILE**, MemorySink& memory) {
    if (p.fileFlagEncountered != 0 && p.ftpFlagEncountered == 0) return NOMEM;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteMemoryCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &memory);
    return 0;
}

int sshKnownHostsStep(CURL*) { return 0; }
