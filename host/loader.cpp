// Loading plug-ins: a bundle NAME.xop holds its module in Contents/Linux
// (Contents/MacOS, Contents/Windows; see bundleModule) and its resources in
// Contents/Resources.  Each way loading can fail has its own message.
#include "host/loader.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <new>
#include <string_view>

#include "host/module.h"
#include "host/native_path.h"
#include "host/registry.h"

namespace xophost {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> readLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Whether a path ends in ".xop", compared without making a path of the
// literal, which allocates on Windows (outside any plug-in's failure).
bool hasBundleExtension(const fs::path& path) {
    static constexpr fs::path::value_type kExtension[] = {'.', 'x', 'o', 'p', '\0'};
    return path.extension().native() == kExtension;
}

// A bundle's Contents folder: in it for a bundle, two folders above a bare
// module file (Contents/Linux/NAME.so).
fs::path contentsFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec) ? path / "Contents" : path.parent_path().parent_path();
}

// Where the module and resources of a bundle or a bare module file are.
bool locate(const fs::path& path, Plugin& p, std::string& error) {
    std::error_code ec;
    p.name = utf8FromPath(path.stem());
    p.resources = contentsFolder(path) / "Resources";
    if (fs::is_directory(path, ec)) {
        p.module = bundleModule(path, p.name);
    } else if (fs::is_regular_file(path, ec)) {
        p.module = path;
    } else {
        error = utf8FromPath(path) + ": no such plug-in";
        return false;
    }
    if (!fs::is_regular_file(p.module, ec)) {
        error = p.name + ": no module at " + utf8FromPath(p.module);
        return false;
    }
    return true;
}

std::string mainFailure(const Plugin& p, int rc) {
    if (rc == kPluginThrew) return p.name + ": XOPMain: " + codeText(kPluginThrew, nullptr);
    auto result = static_cast<int>(p.record.result);
    std::string text = result ? ": " + codeText(result, &p) : "";
    return p.name + ": XOPMain returned " + std::to_string(rc) + " (result " +
           std::to_string(result) + text + ")";
}

// An opened module, closed again with all that its plug-in registered
// unless the plug-in is kept.
class ModuleGuard {
public:
    ModuleGuard(HostState& host, Plugin& plugin) : host_(host), plugin_(plugin) {}
    ~ModuleGuard() {
        if (kept_ || !plugin_.library) return;
        host_.operations.removeAll(&plugin_);
        closeModule(plugin_.library);
    }
    ModuleGuard(const ModuleGuard&) = delete;
    ModuleGuard& operator=(const ModuleGuard&) = delete;
    void keep() { kept_ = true; }

private:
    HostState& host_;
    Plugin& plugin_;
    bool kept_ = false;
};

// Loads one plug-in into host.plugins; "" on success, else why it failed.
// Throws std::bad_alloc with the module closed again.
std::string tryLoad(HostState& host, Scope& mainScope, const fs::path& path) {
    auto p = std::make_unique<Plugin>();
    std::string error;
    if (!locate(path, *p, error)) return error;
    // Room for the plug-in first: once XOPMain has run, nothing may fail.
    host.plugins.reserve(host.plugins.size() + 1);
    p->library = openModule(p->module, error);
    if (!p->library) return p->name + ": not a loadable module: " + error;
    ModuleGuard guard(host, *p);
    auto main = reinterpret_cast<XopMainFunc>(moduleSymbol(p->library, XOP_MAIN_SYMBOL, error));
    if (!main) return p->name + ": " + utf8FromPath(p->module) + " has no XOPMain: " + error;
    p->errorTexts = readLines(p->resources / "XOPErrors.txt");
    p->host = &host;
    p->record.size = sizeof(XopRecord);
    p->record.igorVersion = host.options.hostVersion;
    p->record.host = p.get();
    p->record.services = &host.services;
    int rc;
    {
        ContextBinding binding({&host, &mainScope, nullptr, nullptr});
        rc = callPlugin([&] { return main(&p->record); });
    }
    if (rc != 0) return mainFailure(*p, rc);
    guard.keep();
    host.plugins.push_back(std::move(p));
    return {};
}

}  // namespace

// Running out of memory fails the plug-in at hand, not the host.
void loadPlugin(HostState& host, Scope& mainScope, const fs::path& path,
                std::vector<std::string>& errors) {
    try {
        if (std::string error = tryLoad(host, mainScope, path); !error.empty())
            errors.push_back(std::move(error));
    } catch (const std::bad_alloc&) {
        errors.push_back(utf8FromPath(path.stem()) + ": " + codeText(kNoMemory, nullptr));
    }
}

namespace {

// A plug-in path that names one plug-in, not a folder of them.
bool namesOnePlugin(const fs::path& path) {
    std::error_code ec;
    return !fs::is_directory(path, ec) || hasBundleExtension(path);
}

// The bundles in a folder, sorted.
std::vector<fs::path> bundlesIn(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> bundles;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (hasBundleExtension(entry.path())) bundles.push_back(entry.path());
    std::sort(bundles.begin(), bundles.end());
    return bundles;
}

}  // namespace

std::vector<fs::path> pluginsAt(const fs::path& path) {
    return namesOnePlugin(path) ? std::vector<fs::path>{path} : bundlesIn(path);
}

void loadPlugins(HostState& host, Scope& mainScope, std::vector<std::string>& errors) {
    for (const fs::path& path : host.options.plugins) {
        if (namesOnePlugin(path)) {
            loadPlugin(host, mainScope, path, errors);
            continue;
        }
        std::vector<fs::path> bundles;
        try {
            bundles = bundlesIn(path);
        } catch (const std::bad_alloc&) {
            errors.push_back(utf8FromPath(path) + ": " + codeText(kNoMemory, nullptr));
            continue;
        }
        for (const fs::path& b : bundles) loadPlugin(host, mainScope, b, errors);
    }
}

std::string pluginVersion(const fs::path& plugin) {
    static constexpr std::string_view kKey = "<key>CFBundleShortVersionString</key>";
    std::ifstream in(contentsFolder(plugin) / "Info.plist", std::ios::binary);
    const std::string plist((std::istreambuf_iterator<char>(in)), {});
    const size_t key = plist.find(kKey);
    if (key == std::string::npos) return {};
    const size_t start = plist.find("<string>", key + kKey.size());
    const size_t end = plist.find("</string>", start);
    if (start == std::string::npos || end == std::string::npos) return {};
    return plist.substr(start + 8, end - start - 8);
}

intptr_t sendMessage(Plugin& p, Scope& mainScope, int message) {
    if (!p.record.entry) return 0;
    ContextBinding binding({p.host, &mainScope, nullptr, nullptr});
    p.record.message = message;
    p.record.result = 0;
    if (int32_t code = callPlugin([&] {
            p.record.entry();
            return 0;
        }))
        return code;
    return p.record.result;
}

void unloadPlugins(HostState& host) {
    for (auto& p : host.plugins) {
        host.operations.removeAll(p.get());
        closeModule(p->library);
    }
    host.plugins.clear();
}

}  // namespace xophost
