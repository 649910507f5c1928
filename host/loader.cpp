// Loading plug-ins: a bundle NAME.xop holds its module at
// Contents/Linux/NAME.so and its resources in Contents/Resources.  Each
// way loading can fail has its own message.
#include "host/loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <fstream>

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

// Where the module and resources of a bundle or a bare module file are.
bool locate(const fs::path& path, Plugin& p, std::string& error) {
    std::error_code ec;
    p.name = path.stem().string();
    if (fs::is_directory(path, ec)) {
        p.module = path / "Contents" / "Linux" / (p.name + ".so");
        p.resources = path / "Contents" / "Resources";
    } else if (fs::is_regular_file(path, ec)) {
        p.module = path;
        p.resources = path.parent_path().parent_path() / "Resources";
    } else {
        error = path.string() + ": no such plug-in";
        return false;
    }
    if (!fs::is_regular_file(p.module, ec)) {
        error = p.name + ": no module at " + p.module.string();
        return false;
    }
    return true;
}

// What the dynamic loader said about its last failure.
std::string dlText() {
    const char* why = ::dlerror();
    return why ? why : "no reason given";
}

std::string mainFailure(const Plugin& p, int rc) {
    auto result = static_cast<int>(p.record.result);
    std::string text = result ? ": " + codeText(result, &p) : "";
    return p.name + ": XOPMain returned " + std::to_string(rc) + " (result " +
           std::to_string(result) + text + ")";
}

}  // namespace

void loadPlugin(HostState& host, Scope& mainScope, const fs::path& path,
                std::vector<std::string>& errors) {
    auto p = std::make_unique<Plugin>();
    std::string error;
    if (!locate(path, *p, error)) return errors.push_back(error);
    p->library = ::dlopen(p->module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!p->library) return errors.push_back(p->name + ": not a loadable module: " + dlText());
    ::dlerror();  // so that the text after dlsym is its own
    auto main = reinterpret_cast<XopMainFunc>(::dlsym(p->library, XOP_MAIN_SYMBOL));
    if (!main) {
        errors.push_back(p->name + ": " + p->module.string() + " has no XOPMain: " + dlText());
        ::dlclose(p->library);
        return;
    }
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
    if (rc != 0) {
        errors.push_back(mainFailure(*p, rc));
        host.operations.removeAll(p.get());
        ::dlclose(p->library);
        return;
    }
    host.plugins.push_back(std::move(p));
}

void loadPlugins(HostState& host, Scope& mainScope, std::vector<std::string>& errors) {
    for (const fs::path& path : host.options.plugins) {
        std::error_code ec;
        if (fs::is_directory(path, ec) && path.extension() != ".xop") {
            std::vector<fs::path> bundles;
            for (const auto& entry : fs::directory_iterator(path, ec))
                if (entry.path().extension() == ".xop") bundles.push_back(entry.path());
            std::sort(bundles.begin(), bundles.end());
            for (const fs::path& b : bundles) loadPlugin(host, mainScope, b, errors);
        } else {
            loadPlugin(host, mainScope, path, errors);
        }
    }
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
        ::dlclose(p->library);
    }
    host.plugins.clear();
}

}  // namespace xophost
