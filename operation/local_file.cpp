/*
 * Turns a path parameter into a checked open stream, reads small files whole, and words the
 * messages for files that fail. Opening goes through conversion, then the kit's open, then a check
 * of what kind of file the stream really is; a failure at any of these steps returns a code at
 * once. Reading works on a descriptor that the caller has already opened. No state is kept between
 * calls, but two paths rely on errno still holding the reason of a failed open.
 */
#include "operation/local_file.h"

#include <curl/curl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The stream's file mode, or 0 when it cannot be had.
mode_t fileMode(FILE* stream) {
    // S_ISREG and S_ISCHR are both false for a mode of 0, so a stream that cannot be examined is
    // refused for reading and writing alike.
    struct stat info {};
    return fstat(fileno(stream), &info) == 0 ? info.st_mode : 0;
}

bool isCharacterDevice(FILE* stream) { return S_ISCHR(fileMode(stream)); }

// Why a mode may not use this kind of file; null when it may.
const char* refusedKind(FILE* stream, int mode) {
    if (isRegularFile(stream)) return nullptr;
    if (mode == 0) return "Not a regular file";
    return isCharacterDevice(stream) ? nullptr : "Neither a regular file nor a device";
}

FileAction openAction(int mode) {
    return mode == 0 ? FileAction::openForReading : FileAction::openForWriting;
}

}  // namespace

int nativePathParameter(const std::string& path, int mode, NativePath& native, char* text) {
    if (path.size() > MAX_PATH_LEN) return STR_TOO_LONG;
    // Converted as far as a NUL byte, to name it.
    if (int err = GetNativePath(path.c_str(), native.text)) return err;
    if (path.find('\0') == std::string::npos) return 0;
    explainFileFailure(text, openAction(mode), native.text, "The path goes on after a NUL byte");
    return FILE_OPEN_ERROR;
}

int openPathParameter(const std::string& path, int mode, FILE** stream, NativePath& native,
                      char* text) {
    NativePath converted;
    if (int err = nativePathParameter(path, mode, converted, text)) return err;
    FILE* opened = nullptr;
    // XOPOpenFile leaves the system's reason in errno, as fopen does.
    if (int err = XOPOpenFile(converted.text, mode, &opened)) {
        if (err == FILE_OPEN_ERROR)
            explainFileFailure(text, openAction(mode), converted.text, std::strerror(errno));
        return err;
    }
    // The open stream is examined, not the path, so the file that was checked is the one the
    // transfer uses even if the path is replaced meanwhile.
    if (const char* reason = refusedKind(opened, mode)) {
        XOPCloseFile(opened);
        explainFileFailure(text, openAction(mode), converted.text, reason);
        return FILE_OPEN_ERROR;
    }
    *stream = opened;
    native = converted;
    return 0;
}

bool isRegularFile(FILE* stream) { return S_ISREG(fileMode(stream)); }

namespace {

struct ClosedAtEnd {
    int fd;
    // Closes the descriptor on each early return, and also when resizing the buffer throws.
    ~ClosedAtEnd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

ReadOutcome readRegularFile(int fd, uint64_t limit, std::string& bytes) {
    bytes.clear();
    // The errno of the caller's failed open decides here, so no call that may change it can come
    // between that open and this function.
    if (fd < 0) return errno == EISDIR ? ReadOutcome::NotRegular : ReadOutcome::Missing;
    const ClosedAtEnd closer{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return ReadOutcome::NotRegular;
    if (info.st_size < 0 || uint64_t(info.st_size) > limit) return ReadOutcome::TooLarge;
    bytes.resize(size_t(info.st_size));
    size_t done = 0;
    // One read asks for at most 1 MiB, so a file of 2.5 MiB takes at least three. A signal only
    // repeats the read; when the file has shrunk, the loop ends early and the resize below drops
    // the unfilled tail.
    while (done < bytes.size()) {
        const auto got = read(fd, bytes.data() + done,
                              unsigned(std::min<size_t>(bytes.size() - done, 1u << 20)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += size_t(got);
    }
    bytes.resize(done);
    return ReadOutcome::Read;
}

void explainFileFailure(char* text, FileAction action, const char* path, const char* reason) {
    const char* before = action == FileAction::write        ? "Cannot write "
                         : action == FileAction::putInPlace ? "Cannot save the download as "
                                                            : "Cannot open ";
    const char* after = action == FileAction::openForReading   ? " for reading: "
                        : action == FileAction::openForWriting ? " for writing: "
                                                               : ": ";
    constexpr size_t kLimit = CURL_ERROR_SIZE - 1;  // characters the text may have
    constexpr size_t kElided = 3;                   // the "..." in place of the beginning
    const size_t fixed = std::strlen(before) + std::strlen(after) + std::strlen(reason);
    // With "Cannot open ", " for reading: " and "Not a regular file", fixed is 12 + 14 + 18 = 44,
    // which leaves room for 211 of the 255 characters. A path of 300 then shows "..." and its last
    // 208. If the room is 3 or less, kept is 0, shown points at the path's terminator, and
    // snprintf cuts whatever still exceeds the buffer.
    const size_t room = fixed < kLimit ? kLimit - fixed : 0;
    const size_t length = std::strlen(path);
    const bool elide = length > room;
    const size_t kept = elide && room > kElided ? room - kElided : 0;
    const char* shown = elide ? path + length - kept : path;
    std::snprintf(text, CURL_ERROR_SIZE, "%s%s%s%s%s", before, elide ? "..." : "", shown, after,
                  reason);
}
