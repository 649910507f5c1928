// The reserved words' texts: the version report line and the licence text.
// The licence is the bundle's resource COPYING.txt, read afresh on every call
// byte for byte, or a short default when the file cannot be had.
#include "operation/reports.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "operation/local_file.h"
#include "plugin/native_file.h"

namespace {

constexpr std::string_view kDefaultLicence =
    "netFetch uses: libcurl, libssh2, libproxy, libz, openssl.";
static_assert(kDefaultLicence.size() == 57);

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
    FILE* file = openNativeFile(path, "rb");
    if (file == nullptr) return errno != ENOMEM;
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
    try {
        std::string path;
        if (!bundleResourcePath("COPYING.txt", path)) return true;
        return readLicenceFile(path.c_str(), result);
    } catch (const std::bad_alloc&) {
        return false;
    }
}
