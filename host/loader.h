// Loading and unloading plug-ins, and sending them messages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/errors.h"

namespace xophost {

struct HostState;
struct Plugin;
class Scope;

// Loads every plug-in of host.options.plugins (bundles, or folders of
// bundles) and calls its XOPMain; failures are appended to errors.
void loadPlugins(HostState& host, Scope& mainScope, std::vector<std::string>& errors);
void loadPlugin(HostState& host, Scope& mainScope, const std::filesystem::path& path,
                std::vector<std::string>& errors);
// The plug-ins a plug-in path names: itself when it is a bundle or a module
// file, else the bundles in that folder, sorted.  Throws std::bad_alloc.
std::vector<std::filesystem::path> pluginsAt(const std::filesystem::path& path);
// The version a plug-in's bundle gives (CFBundleShortVersionString of its
// Contents/Info.plist, as on macOS), empty when it gives none.  Nothing is
// loaded.
std::string pluginVersion(const std::filesystem::path& plugin);
// Sends a message through the plug-in's installed entry; returns its result.
intptr_t sendMessage(Plugin& plugin, Scope& mainScope, int message);
void unloadPlugins(HostState& host);

// Calls into a plug-in.  Its functions must let no exception out; should
// one escape all the same, it ends the call with a code instead of the host.
template <class F>
int32_t callPlugin(F&& call) noexcept {
    try {
        return int32_t(call());
    } catch (...) {
        return kPluginThrew;
    }
}

}  // namespace xophost
