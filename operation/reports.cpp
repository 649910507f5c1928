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
#include "xopsupport/native_file.h"

namespace {

constexpr std::string_view kDefaultLicence =
    "netFetch uses: libcurl, libssh2, libproxy, libz, openssl.";
static_assert(kDefaultLicence.size() == 57);

// Replaces the text with the file's bytes, exactly those read, when it is a
// regular file; false only when memory is exhausted.  It is opened without
// waiting, and no more is read than its size says.
bool readLicenceFile(const std::string& path, ResultBuffer& text, std::string& refusal) {
    const int fd = openNativeDescriptor(path.c_str(), 0);
    if (fd < 0 && errno == ENOMEM) return false;
    std::string bytes;
    switch (readRegularFile(fd, SIZE_MAX, bytes)) {
    case ReadOutcome::Read: return text.assign(bytes);
    case ReadOutcome::NotRegular:
        refusal = "The licence text " + path + " is not a regular file";
        break;
    default: break;
    }
    return true;
}

}  // namespace

bool versionReport(ResultBuffer& result) {
    try {
        return result.assign(versionReportLine(*curl_version_info(CURLVERSION_FOURTH)));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool licence(ResultBuffer& result, std::string& refusal) {
    if (!result.assign(kDefaultLicence)) return false;
    try {
        std::string path;
        if (!bundleResourcePath("COPYING.txt", path)) return true;
        return readLicenceFile(path, result, refusal);
    } catch (const std::bad_alloc&) {
        return false;
    }
}
