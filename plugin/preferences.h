// The plug-in's saved settings: a handle the plug-in owns from start-up (or
// message 1) until message 12, or null when nothing is saved.  Read and
// written only on the host's main thread.
#pragma once

#include "plugin/xop_support.h"

extern Handle thePreferences;
