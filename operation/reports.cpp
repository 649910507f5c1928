// Placeholder until the reports are built: the reserved words fail with
// code 1 instead of pretending to succeed.
#include "operation/steps.h"

bool versionReport(ResultBuffer&) { return false; }
bool licence(ResultBuffer&) { return false; }
