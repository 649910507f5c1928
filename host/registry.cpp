// The host's registry: the table of registered operations, shared by every
// thread that runs statements, and the texts of the codes a call can end with.
#include "host/registry.h"

#include <mutex>

#include "host/errors.h"

namespace xophost {

// An empty version is published at once, so find never meets a null current_.
OperationTable::OperationTable() { publish({}); }

void OperationTable::publish(Names names) {
    versions_.push_back(std::make_unique<const Names>(std::move(names)));
    // The release store pairs with the acquire load in find: a thread that sees the new pointer
    // also sees the finished map behind it.
    current_.store(versions_.back().get(), std::memory_order_release);
}

int OperationTable::add(std::shared_ptr<const Operation> op) {
    std::lock_guard lock(changing_);
    Names names = *current_.load(std::memory_order_relaxed);
    // Names that differ only in letter case collide here; the copy is then dropped and the current
    // version stays in force.
    if (!names.emplace(lowerCase(op->tmpl.name), op.get()).second) return kOperationExists;
    added_.push_back(std::move(op));
    publish(std::move(names));
    return 0;
}

const Operation* OperationTable::find(std::string_view name) const {
    const Names& names = *current_.load(std::memory_order_acquire);
    auto it = names.find(lowerCase(name));
    return it == names.end() ? nullptr : it->second;
}

void OperationTable::removeAll(const Plugin* plugin) {
    std::lock_guard lock(changing_);
    Names names = *current_.load(std::memory_order_relaxed);
    // Only the names go. The operations stay owned by added_, and their names are free for a later
    // add.
    std::erase_if(names, [&](const auto& entry) { return entry.second->plugin == plugin; });
    publish(std::move(names));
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
