#include "operation/ssh/known_hosts_path.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>
#endif

#ifdef _WIN32

// libssh2 opens the file with fopen, which reads a path in the ANSI code
// page; a profile folder whose name that page cannot spell is given by its
// short (8.3) name, which is ASCII.
std::string ansiPath(const std::wstring& path) {
    BOOL lossy = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), -1, nullptr,
                                           0, nullptr, &lossy);
    if (length > 0 && !lossy) {
        std::string ansi(size_t(length), '\0');
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), -1, ansi.data(), length,
                            nullptr, nullptr);
        ansi.resize(size_t(length) - 1);
        return ansi;
    }
    std::wstring shortPath(MAX_PATH, L'\0');
    const DWORD shortLength =
        GetShortPathNameW(path.c_str(), shortPath.data(), DWORD(shortPath.size()));
    if (shortLength == 0 || shortLength >= shortPath.size()) return {};
    shortPath.resize(shortLength);
    return shortPath == path ? std::string() : ansiPath(shortPath);
}

std::string sshFolderPath() {
    const wchar_t* profile = _wgetenv(L"USERPROFILE");
    if (profile == nullptr || *profile == L'\0') return {};
    std::string folder = ansiPath(std::wstring(profile) + L"\\.ssh");
    return folder.empty() ? std::string() : folder + "\\";
}

#else

namespace {

// The home folder from the user database, for a process started without HOME.
std::string passwdHome() {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
    passwd entry;
    passwd* found = nullptr;
    int err;
    while ((err = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (err != 0 || !found || !entry.pw_dir) return {};
    return entry.pw_dir;
}

}  // namespace

// As the curl tool finds it.
std::string sshFolderPath() {
    const char* home = std::getenv("HOME");
    std::string folder = home && *home ? std::string(home) : passwdHome();
    if (folder.empty()) return {};
    return folder + "/.ssh/";
}

#endif

std::string knownHostsPath() {
    const std::string folder = sshFolderPath();
    return folder.empty() ? folder : folder + "known_hosts";
}
