// The reserved words' texts: the version report line and the licence text.
// The licence is the bundle's resource COPYING.txt, read afresh on every call
// byte for byte, or a short default when the file cannot be had.
#include "operation/reports.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "operation/local_file.h"

#ifdef __APPLE__
#include <CoreFoundation/CoreFoundation.h>
#else
#include <dlfcn.h>
#include <stdlib.h>
#endif

namespace {

constexpr std::string_view kDefaultLicence =
    "netFetch uses: libcurl, libssh2, libproxy, libz, openssl.";
static_assert(kDefaultLicence.size() == 57);

#ifdef __APPLE__

// The resource of the bundle "netfetch64", in the file system's own
// representation, which is what fopen expects (a Mac OS Roman conversion
// would fail for paths outside ASCII); false when there is none.
bool licencePath(char (&path)[PATH_MAX]) {
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(CFSTR("netfetch64"));
    if (bundle == nullptr) return false;
    CFURLRef url = CFBundleCopyResourceURL(bundle, CFSTR("COPYING.txt"), nullptr, nullptr);
    if (url == nullptr) return false;
    const bool converted = CFURLGetFileSystemRepresentation(
        url, true, reinterpret_cast<UInt8*>(path), sizeof path);
    CFRelease(url);
    return converted;
}

#else

// This module's own file, made absolute when the module is loaded: the
// host may have loaded it by a relative path and changed folder since.
char theModulePath[PATH_MAX] = {};

__attribute__((constructor)) void rememberModulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&rememberModulePath), &info) == 0) return;
    if (info.dli_fname == nullptr || realpath(info.dli_fname, theModulePath) == nullptr)
        theModulePath[0] = '\0';
}

// The bundle keeps the module in Contents/Linux and its resources in
// Contents/Resources; false when the path is unknown or too long.
bool licencePath(char (&path)[PATH_MAX]) {
    char* linuxFolder = std::strrchr(theModulePath, '/');
    if (linuxFolder == nullptr) return false;
    const std::string_view contents(theModulePath, static_cast<size_t>(linuxFolder - theModulePath));
    const size_t cut = contents.rfind('/');
    if (cut == std::string_view::npos) return false;
    const int written = std::snprintf(path, sizeof path, "%.*s/Resources/COPYING.txt",
                                      static_cast<int>(cut), contents.data());
    return written > 0 && static_cast<size_t>(written) < sizeof path;
}

#endif

// The file's size, read from its start; false when the file is no plain
// file (stdio opens a folder, but its size means nothing) or cannot be
// measured, or is too large for memory.
bool measure(FILE* file, size_t& size) {
    uint64_t bytes = 0;
    if (!isRegularFile(file) || XOPNumberOfBytesInFile64(file, &bytes) != 0) return false;
    if (bytes > SIZE_MAX) return false;
    size = static_cast<size_t>(bytes);
    return true;
}

// Replaces the text with the file's bytes, exactly those read, when the file
// opens and has a size; false only when memory is exhausted.
bool readLicenceFile(const char* path, ResultBuffer& text) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return true;
    size_t size = 0;
    bool enoughMemory = true;
    if (measure(file, size)) {
        enoughMemory = text.resize(size);
        // A file that yields fewer bytes than its size gives just those.
        if (enoughMemory) text.resize(std::fread(text.data(), 1, size, file));
    }
    std::fclose(file);
    return enoughMemory;
}

}  // namespace

bool versionReport(ResultBuffer& result) {
    try {
        return result.assign(versionReportLine(*curl_version_info(CURLVERSION_FOURTH)));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool licence(ResultBuffer& result) {
    if (!result.assign(kDefaultLicence)) return false;
    char path[PATH_MAX];
    if (!licencePath(path)) return true;
    return readLicenceFile(path, result);
}
