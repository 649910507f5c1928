// The /TIME value as libcurl's CURLOPT_TIMEOUT takes it.
#pragma once

#include <climits>

// CURLOPT_TIMEOUT refuses seconds whose milliseconds overflow an int.
inline constexpr long kMaxTimeoutSeconds = INT_MAX / 1000;

// Whole seconds toward zero for a value above 0; values beyond what libcurl
// accepts, infinity included, become its largest.  The comparison comes
// before the cast, so no out-of-range conversion happens.
constexpr long timeoutSeconds(double seconds) {
    if (seconds >= static_cast<double>(kMaxTimeoutSeconds)) return kMaxTimeoutSeconds;
    return static_cast<long>(seconds);
}
