// The host's registry: the table of registered operations, shared by every
// thread that runs statements, and the texts of the codes a call can end with.
#include "host/registry.h"

#include <mutex>

#include "host/errors.h"

namespace xophost {

int OperationTable::add(std::shared_ptr<const Operation> op) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = ops_.emplace(lowerCase(op->tmpl.name), op);
    return inserted ? 0 : kOperationExists;
}

std::shared_ptr<const Operation> OperationTable::find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = ops_.find(lowerCase(name));
    return it == ops_.end() ? nullptr : it->second;
}

void OperationTable::removeAll(const Plugin* plugin) {
    std::lock_guard lock(mutex_);
    std::erase_if(ops_, [&](const auto& entry) { return entry.second->plugin == plugin; });
}

std::string codeText(int code, const Plugin* plugin) {
    if (code >= kFirstPluginCode) {
        size_t line = size_t(code - kFirstPluginCode);
        if (plugin && line >= 1 && line <= plugin->errorTexts.size())
            return plugin->errorTexts[line - 1];
        return "error " + std::to_string(code) + " of plug-in " + (plugin ? plugin->name : "?");
    }
    std::string text = hostCodeText(code);
    return text.empty() ? hostCodeText(kUnknownError) : text;
}

}  // namespace xophost
