// The process's environment variables and current folder, changed for a
// test and put back afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The variable that names the user's home folder, where the plug-in finds
// .ssh/known_hosts, and how its error texts name that file.
#ifdef _WIN32
inline constexpr const char* kHomeVariable = "USERPROFILE";
#define TEST_KNOWN_HOSTS_NAME "%USERPROFILE%\\.ssh\\known_hosts"
#else
inline constexpr const char* kHomeVariable = "HOME";
#define TEST_KNOWN_HOSTS_NAME "~/.ssh/known_hosts"
#endif

// Sets and unsets environment variables for as long as it lives; when it
// goes, every variable changed through it gets back the value it had before
// the first change (or is unset again).  Change the environment only while
// no other thread of the process reads it.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Makes `folder` the current folder for as long as it lives.
class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const std::filesystem::path& folder);
    ~ScopedCurrentFolder();
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace testsupport
