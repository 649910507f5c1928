// The plug-in modules of built bundles, loaded into the test binary itself,
// for tests that call XOPMain over the fake host.
#pragma once

#include <filesystem>

#include "abi/xop_abi.h"

namespace testsupport {

// XOPMain of the module in a built bundle (NAME.xop), loaded on first use
// and kept loaded for the whole process; null, and a test failure with the
// loader's reason, when it cannot be had.
XopMainFunc bundleMain(const std::filesystem::path& bundle);

// The module file of a built bundle.
std::filesystem::path bundleModuleFile(const std::filesystem::path& bundle);

}  // namespace testsupport
