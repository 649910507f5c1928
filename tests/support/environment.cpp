/*
 * Changes environment variables and the current folder and undoes it in the destructors. Both set
 * and unset call remember before they touch a variable, and the destructor writes back what was
 * remembered.
 */
#include "tests/support/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

namespace testsupport {
namespace {

#ifdef _WIN32
// An empty value removes the variable on Windows: an empty one cannot be set.
int setVariable(const std::string& name, const std::string& value) {
    return _putenv_s(name.c_str(), value.c_str());
}
void unsetVariable(const std::string& name) { _putenv_s(name.c_str(), ""); }
#else
int setVariable(const std::string& name, const std::string& value) {
    return setenv(name.c_str(), value.c_str(), 1);
}
void unsetVariable(const std::string& name) { unsetenv(name.c_str()); }
#endif

}  // namespace

ScopedEnvironment::~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
        // No value means the variable was not set before, which differs from one set to an empty
        // text.
        if (value)
            setVariable(name, *value);
        else
            unsetVariable(name);
    }
}

void ScopedEnvironment::remember(const std::string& name) {
    auto known = [&](const auto& entry) { return entry.first == name; };
    // Only the first change saves: if a variable held "a" and is set to "b" and then "c", "a"
    // comes back.
    if (std::ranges::any_of(saved_, known)) return;
    const char* value = std::getenv(name.c_str());
    // The text is copied, because a later change of the environment may invalidate the pointer
    // from getenv.
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    remember(name);
    if (setVariable(name, value) != 0) ADD_FAILURE() << "cannot set " << name;
}

void ScopedEnvironment::unset(const std::string& name) {
    remember(name);
    unsetVariable(name);
}

ScopedCurrentFolder::ScopedCurrentFolder(const std::filesystem::path& folder)
    : previous_(std::filesystem::current_path()) {
    // If this throws, the destructor does not run, and the folder has not changed.
    std::filesystem::current_path(folder);
}

ScopedCurrentFolder::~ScopedCurrentFolder() {
    // A destructor must not throw, so a previous folder that has since gone is passed over.
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

}  // namespace testsupport
