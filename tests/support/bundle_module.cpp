/*
 * Opens the plug-in module inside a bundle once per path and looks up its XOPMain on each call. A
 * mutex guards the path-to-module map, so tests may call from several threads.
 */
#include "tests/support/bundle_module.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "host/module.h"

namespace testsupport {

std::filesystem::path bundleModuleFile(const std::filesystem::path& bundle) {
    return xophost::bundleModule(bundle, bundle.stem().string());
}

XopMainFunc bundleMain(const std::filesystem::path& bundle) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, void*> modules;  // never closed
    std::lock_guard lock(mutex);
    std::string error;
    // A failed load leaves null here, so the next call tries again.
    void*& module = modules[bundle];
    if (module == nullptr) module = xophost::openModule(bundleModuleFile(bundle), error);
    void* main = module ? xophost::moduleSymbol(module, XOP_MAIN_SYMBOL, error) : nullptr;
    if (main == nullptr) ADD_FAILURE() << bundleModuleFile(bundle) << ": " << error;
    return reinterpret_cast<XopMainFunc>(main);
}

}  // namespace testsupport
