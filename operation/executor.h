// The body of the operation (executor.cpp).
#pragma once

#include <cstdint>

#include "operation/params.h"

// One call of netfetch: one transfer, its results delivered to the output
// variables; returns the call's host code.
int32_t ExecuteNetFetch(netFetchRuntimeParams* p);
