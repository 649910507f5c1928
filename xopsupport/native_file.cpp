/*
 * Opens files by UTF-8 path and works out where the plug-in's own resources and helper programs
 * lie. On Windows each path is converted to wide characters before the system sees it, and a
 * failed conversion or allocation comes back through errno; elsewhere the bytes pass unchanged. On
 * Windows and Linux the module's path is found once, during static initialisation, and both bundle
 * lookups then derive their answers from that string alone. macOS keeps no such state and asks the
 * bundle at each call.
 */
#include "xopsupport/native_file.h"

#include <cerrno>
#include <new>

#include <fcntl.h>

#if defined(_WIN32)
#include <windows.h>
// After windows.h.
#include <io.h>
#include <sys/stat.h>
#else
#include <limits.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#else
#include <dlfcn.h>
#include <stdlib.h>
#endif
#endif

// ---- Windows
#if defined(_WIN32)

std::wstring wideFromUtf8(const std::string& text) {
    if (text.empty()) return {};
    // The first call only measures. The explicit size leaves a terminator out of the count, and
    // the flag makes malformed UTF-8 fail with 0 rather than turn into replacement characters.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           int(text.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), wide.data(),
                        length);
    return wide;
}

std::string utf8FromWide(const std::wstring& text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                           int(text.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string utf8(size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), int(text.size()), utf8.data(),
                        length, nullptr, nullptr);
    return utf8;
}

FILE* openNativeFile(const char* path, const char* mode) {
    try {
        const std::wstring widePath = wideFromUtf8(path);
        const std::wstring wideMode = wideFromUtf8(mode);
        // The conversion returns an empty string for malformed text as well as for empty text, so
        // both end here as EINVAL.
        if (widePath.empty() || wideMode.empty()) {
            errno = EINVAL;
            return nullptr;
        }
        return _wfopen(widePath.c_str(), wideMode.c_str());
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
}

int openNativeDescriptor(const char* path, int mode) {
    // Any mode other than 0 writes, and so empties an existing file.
    const int access = mode == 0 ? _O_RDONLY : _O_WRONLY | _O_CREAT | _O_TRUNC;
    try {
        const std::wstring widePath = wideFromUtf8(path);
        if (widePath.empty()) {
            errno = EINVAL;
            return -1;
        }
        // Windows opens no folder as a file; say what it is, as POSIX does.
        const DWORD attributes = GetFileAttributesW(widePath.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            errno = EISDIR;
            return -1;
        }
        // Binary mode keeps the runtime from translating line ends or treating Ctrl-Z as the end
        // of a file.
        return _wopen(widePath.c_str(), access | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
}

namespace {

std::string findModulePath() {
    HMODULE module = nullptr;
    // Looking up an address inside this function finds the module that holds this code, not the
    // host's executable. The reference count stays unchanged, so there is no handle to release.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&findModulePath), &module))
        return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), DWORD(path.size()));
        if (length == 0) return {};
        // A truncated path returns the full buffer size, so only a smaller length proves that it
        // fitted. The buffer doubles from 260 up to 33280, where the check below gives up.
        if (length < path.size()) {
            path.resize(length);
            return utf8FromWide(path);
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

const char moduleSeparators[] = "\\/";

}  // namespace

// ---- Linux and macOS
#else

FILE* openNativeFile(const char* path, const char* mode) { return std::fopen(path, mode); }

int openNativeDescriptor(const char* path, int mode) {
    const int access = mode == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    // With O_NONBLOCK a FIFO without a writer opens at once for reading, and one without a reader
    // fails with ENXIO for writing.
    const int fd = open(path, access | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    const int flags = fcntl(fd, F_GETFL);
    // Clears only O_NONBLOCK and keeps the other status flags, so later reads and writes wait as
    // usual.
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

#if defined(__APPLE__)

namespace {

// The path of a file of the bundle "netfetch64" that `find` looks up by
// name, in the file system's own representation, which is what fopen
// expects (a Mac OS Roman conversion would fail for paths outside ASCII).
template <class Find>
bool bundleFilePath(const char* name, std::string& path, Find find) {
    // A Get function gives no ownership, so the bundle is not released here; the string and the
    // URL that find returns are owned and must be.
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(CFSTR("netfetch64"));
    if (bundle == nullptr) return false;
    CFStringRef file = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    if (file == nullptr) return false;
    CFURLRef url = find(bundle, file);
    CFRelease(file);
    if (url == nullptr) return false;
    char buffer[PATH_MAX];
    const bool converted = CFURLGetFileSystemRepresentation(
        url, true, reinterpret_cast<UInt8*>(buffer), sizeof buffer);
    CFRelease(url);
    if (converted) path = buffer;
    return converted;
}

}  // namespace

bool bundleResourcePath(const char* name, std::string& path) {
    return bundleFilePath(name, path, [](CFBundleRef bundle, CFStringRef file) {
        return CFBundleCopyResourceURL(bundle, file, nullptr, nullptr);
    });
}

// The bundle's own Contents/MacOS/NAME.
bool bundleProgramPath(const char* name, std::string& path) {
    return bundleFilePath(name, path, CFBundleCopyAuxiliaryExecutableURL);
}

#else  // Linux

namespace {

std::string findModulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&findModulePath), &info) == 0 || info.dli_fname == nullptr)
        return {};
    char resolved[PATH_MAX];
    // realpath makes the path absolute and resolves symbolic links, so it stays right after the
    // host changes folder.
    return realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string();
}

const char moduleSeparators[] = "/";

}  // namespace

#endif  // Linux

#endif  // Linux and macOS

// ---- Windows and Linux: resources beside the module
#ifndef __APPLE__

namespace {

// Contents/Resources/NAME beside the module's folder in Contents.
bool resourceBesideModule(const std::string& module, const char* name, std::string& path) {
    // For /p/Contents/Linux/netfetch64.so this finds the slash before the file name, and the next
    // search the one before Linux, giving /p/Contents/Resources/NAME. A separator at position 0 is
    // refused because subtracting 1 would wrap round and search the whole string.
    const size_t platformFolder = module.find_last_of(moduleSeparators);
    if (platformFolder == std::string::npos || platformFolder == 0) return false;
    const size_t contents = module.find_last_of(moduleSeparators, platformFolder - 1);
    if (contents == std::string::npos) return false;
    path.assign(module, 0, contents).append("/Resources/").append(name);
    return true;
}

// An exception during static initialisation would end the host process, so any failure becomes an
// empty path, for which both lookups return false.
std::string modulePathOrNothing() noexcept {
    try {
        return findModulePath();
    } catch (...) {
        return {};
    }
}

// Taken while the module loads, before the host could change folder.
const std::string theModulePath = modulePathOrNothing();

}  // namespace

bool bundleResourcePath(const char* name, std::string& path) {
    return resourceBesideModule(theModulePath, name, path);
}

bool bundleProgramPath(const char* name, std::string& path) {
    const size_t folder = theModulePath.find_last_of(moduleSeparators);
    if (folder == std::string::npos) return false;
    // The + 1 keeps the separator, so the name can be appended directly.
    path.assign(theModulePath, 0, folder + 1).append(name);
    return true;
}

#endif
