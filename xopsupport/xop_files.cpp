// The host operations that run on the plug-in's side: strings from handles,
// path conversion and files, with stdio.
//
// Paths.  A path that begins with "/" is native already and is kept.  A path
// with no colon is a single name or a relative native path and is kept too.
// Any other path is in the host's colon syntax:
//   "Disk:folder:file"  a full path; on macOS it is resolved by the system
//                       ("Macintosh HD:Users:x" is "/Users/x", another disk is
//                       under /Volumes); elsewhere it becomes "/Disk/folder/file"
//   ":folder:file"      relative to the current folder: "folder/file"
//   "::"                each colon after the first goes one folder up: ".."
// A "/" inside a colon-syntax name becomes ":", the character each syntax
// allows in names that the other uses as separator.
//
// On Windows a path is native when it has no colon, or when its one colon
// follows a drive letter and a separator ("C:\data", "C:/data"), or when it
// begins with a separator ("\\server\share").  Colon syntax becomes a
// Windows path: "C:folder:file" is "C:\folder\file", ":folder:file" is
// "folder\file", and "::" goes one folder up.  Windows allows neither ":"
// nor "/" in names, so a "/" in a name stays a separator.
//
// GetNativePath converts; XOPOpenFile takes the native path that it gives.
// Converting twice would misread its result: ":var/a/b.out" is the native
// "var:a:b.out" in the current folder, which read as colon syntax once more
// would be "/var/a/b.out".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "xopsupport/native_file.h"
#include "xopsupport/xop_support.h"

#ifdef __APPLE__
#include <CoreFoundation/CoreFoundation.h>
#endif

int GetCStringFromHandle(Handle h, char* str, int maxChars) {
    const size_t limit = maxChars > 0 ? static_cast<size_t>(maxChars) : 0;
    str[0] = '\0';
    if (h == nullptr) return NULL_HANDLE_ERR;
    const size_t size = GetHandleSize(h);
    if (size > 0 && *h == nullptr) return NULL_HANDLE_ERR;
    const size_t n = size < limit ? size : limit;
    if (n > 0) std::memcpy(str, *h, n);
    str[n] = '\0';
    return size > limit ? STR_TOO_LONG : 0;
}

namespace {

constexpr size_t kPathBufferSize = MAX_PATH_LEN + 1;

bool isColonSyntax(const char* path) {
#ifdef _WIN32
    const bool drive = std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                       (path[2] == '\\' || path[2] == '/');
    const bool rooted = path[0] == '\\' || path[0] == '/';
    return !drive && !rooted && std::strchr(path, ':') != nullptr;
#else
    return path[0] != '/' && std::strchr(path, ':') != nullptr;
#endif
}

#ifdef __APPLE__

// The system knows the boot volume's name and where other volumes are mounted.
int colonToNative(const char* path, std::string& native) {
    CFStringRef hfs = CFStringCreateWithCString(nullptr, path, kCFStringEncodingUTF8);
    if (hfs == nullptr) return PATH_TOO_LONG;
    const bool relative = path[0] == ':';
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, hfs, kCFURLHFSPathStyle, false);
#pragma GCC diagnostic pop
    CFRelease(hfs);
    if (url == nullptr) return PATH_TOO_LONG;
    CFStringRef posix = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    CFRelease(url);
    if (posix == nullptr) return PATH_TOO_LONG;
    char buffer[kPathBufferSize];
    const bool converted = CFStringGetCString(posix, buffer, sizeof buffer, kCFStringEncodingUTF8);
    CFRelease(posix);
    if (!converted) return PATH_TOO_LONG;
    native = buffer;
    if (relative && !native.empty() && native[0] == '/') native.erase(0, 1);
    return 0;
}

#elif defined(_WIN32)

// Appends one colon-syntax name; an empty one (from "::") means the parent.
void appendName(std::string& native, const char* begin, const char* end) {
    if (!native.empty() && native.back() != '\\') native += '\\';
    native.append(begin == end ? ".." : std::string(begin, end));
}

// The first name of a full path is its drive: "C:folder" is "C:\folder".
const char* startNative(const char* path, std::string& native) {
    native.clear();
    if (path[0] == ':') return path + 1;
    const char* end = std::strchr(path, ':');
    native.assign(path, end).append(":\\");
    return end + 1;
}

#else

// Appends one colon-syntax name; an empty one (from "::") means the parent.
void appendName(std::string& native, const char* begin, const char* end) {
    if (!native.empty() && native.back() != '/') native += '/';
    if (begin == end) {
        native += "..";
        return;
    }
    for (const char* c = begin; c != end; ++c) native += *c == '/' ? ':' : *c;
}

// Puts the root (none for a relative path) in NATIVE; returns where the names begin.
const char* startNative(const char* path, std::string& native) {
    const bool relative = path[0] == ':';
    native = relative ? "" : "/";
    return relative ? path + 1 : path;
}

#endif

#ifndef __APPLE__

int colonToNative(const char* path, std::string& native) {
    const char* name = startNative(path, native);
    while (*name != '\0') {
        const char* end = std::strchr(name, ':');
        if (end == nullptr) end = name + std::strlen(name);
        appendName(native, name, end);
        name = *end == ':' ? end + 1 : end;
    }
    return 0;
}

#endif

}  // namespace

int GetNativePath(const char* filePathIn, char filePathOut[MAX_PATH_LEN + 1]) {
    const size_t length = std::strlen(filePathIn);
    if (length >= kPathBufferSize) return PATH_TOO_LONG;
    if (!isColonSyntax(filePathIn)) {
        std::memmove(filePathOut, filePathIn, length + 1);
        return 0;
    }
    std::string native;
    try {
        if (const int err = colonToNative(filePathIn, native)) return err;
    } catch (const std::bad_alloc&) {
        return NOMEM;
    }
    if (native.size() >= kPathBufferSize) return PATH_TOO_LONG;
    std::memcpy(filePathOut, native.c_str(), native.size() + 1);
    return 0;
}

int XOPOpenFile(const char* fullFilePath, int mode, FILE** fileRefPtr) {
    *fileRefPtr = nullptr;
    if (mode != 0 && mode != 1) {
        errno = EINVAL;
        return FILE_OPEN_ERROR;
    }
    if (std::strlen(fullFilePath) >= kPathBufferSize) return PATH_TOO_LONG;
    const int fd = openNativeDescriptor(fullFilePath, mode);
    if (fd < 0) return errno == ENOMEM ? NOMEM : FILE_OPEN_ERROR;
    // A folder opens for reading, but no file operation works on it.
    struct stat info {};
    FILE* file = nullptr;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) ||
        (file = fdopen(fd, mode == 0 ? "rb" : "wb")) == nullptr) {
        // errno keeps the reason, as it does when open() fails.
        const int reason = S_ISDIR(info.st_mode) ? EISDIR : errno;
        close(fd);
        errno = reason;
        return FILE_OPEN_ERROR;
    }
    *fileRefPtr = file;
    return 0;
}

int XOPCloseFile(FILE* fileRef) {
    if (fileRef == nullptr) return FILE_CLOSE_ERROR;
    return std::fclose(fileRef) == 0 ? 0 : FILE_CLOSE_ERROR;
}

int XOPNumberOfBytesInFile64(FILE* fileRef, uint64_t* numBytesPtr) {
    if (fileRef == nullptr) return FILE_EOF_ERROR;
    const off_t position = ftello(fileRef);
    if (position < 0 || fseeko(fileRef, 0, SEEK_END) != 0) return FILE_EOF_ERROR;
    const off_t end = ftello(fileRef);
    if (fseeko(fileRef, position, SEEK_SET) != 0 || end < 0) return FILE_EOF_ERROR;
    *numBytesPtr = static_cast<uint64_t>(end);
    return 0;
}

// A size that does not fit in 32 bits is a failure rather than a count cut to
// its low bits, which would silently describe another file.
