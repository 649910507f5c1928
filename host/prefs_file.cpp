/*
 * Reads and replaces small files whole and finds the default preferences folder, with one
 * implementation for Windows and one for POSIX systems behind the same functions. A read opens the
 * file, makes sure it is an ordinary one and collects its bytes until the end or the limit. A
 * replacement is written in full to a new temporary file, flushed, closed and then renamed over
 * the target, so a failure before the rename leaves the old contents in place. System errors come
 * back as results, not exceptions.
 */
#include "host/prefs_file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace xophost {
namespace {

// A name beside `file` that no other writer of this process or another uses.
std::filesystem::path tempNameFor(const std::filesystem::path& file, unsigned long processId) {
    // Atomic, so that threads saving at once draw different numbers, while the process id keeps
    // processes apart: "a.prefs.tmp.4242.0". The name extends the target's own path because a
    // rename replaces in one step only within one file system.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp = file;
    temp += ".tmp." + std::to_string(processId) + "." + std::to_string(counter++);
    return temp;
}

}  // namespace

#ifdef _WIN32

std::filesystem::path defaultPrefsFolder() {
    // A variable set to nothing counts as unset; otherwise the folder would become a path relative
    // to the current directory.
    if (const wchar_t* appData = _wgetenv(L"APPDATA"); appData && *appData)
        return std::filesystem::path(appData) / "xophost";
    return {};
}

namespace {

bool writeAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, so longer data goes out in pieces of at most 1 GiB.
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : DWORD(bytes.size());
        DWORD written = 0;
        // A write that succeeds with zero bytes is treated as a failure, since the loop would
        // otherwise never end.
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

}  // namespace

FileRead readSmallFile(const std::filesystem::path& file, std::uintmax_t limit,
                       std::string& bytes) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileRead::Missing
                                                                              : FileRead::Failed;
    }
    // Decided before the open, because CreateFileW fails on a directory when opened this way and
    // the result would be Failed instead.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileRead::NotAFile;
    // The sharing flags let another process write, rename or delete the file while it is being
    // read here.
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return FileRead::Failed;
    const struct Closer {
        HANDLE handle;
        ~Closer() { CloseHandle(handle); }
    } closer{handle};
    // Pipes and character devices have another type and are not read.
    FileRead outcome = GetFileType(handle) == FILE_TYPE_DISK ? FileRead::Read : FileRead::NotAFile;
    bytes.clear();
    char chunk[64 * 1024];
    while (outcome == FileRead::Read) {
        DWORD got = 0;
        if (!ReadFile(handle, chunk, sizeof chunk, &got, nullptr)) outcome = FileRead::Failed;
        // Zero bytes without an error is the end of the file, and the outcome stays Read.
        if (got == 0) break;
        bytes.append(chunk, got);  // may throw, the handle closed all the same
        // The size is tested as data arrives, so bytes holds at most the limit plus one chunk. A
        // file of exactly the limit is still accepted.
        if (bytes.size() > limit) outcome = FileRead::TooLarge;
    }
    return outcome;
}

bool replaceFile(const std::filesystem::path& file, std::string_view bytes) {
    const std::filesystem::path temp = tempNameFor(file, GetCurrentProcessId());
    // CREATE_NEW fails if the name exists, so a file already there is never overwritten.
    HANDLE handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool ok = writeAll(handle, bytes) && FlushFileBuffers(handle);
    // CloseHandle stands first so that it runs even after a failed write. The handle must be
    // closed before the move, since it was opened without sharing and would block the rename.
    ok = CloseHandle(handle) && ok;
    // MoveFileExW replaces an existing file in one step on the same volume,
    // and WRITE_THROUGH returns only once the rename is on disk.
    if (ok &&
        MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(temp.c_str());
    return false;
}

#else

std::filesystem::path defaultPrefsFolder() {
    // XDG_CONFIG_HOME takes precedence over HOME, and an empty value counts as unset. If neither
    // helps, the empty path returned tells PrefsStore that there is no folder.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "xophost";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config" / "xophost";
    return {};
}

namespace {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A signal before any byte was written is no failure, so the same bytes are tried again. A
        // short write just moves the view forward.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

}  // namespace

// Opened without waiting: a FIFO would block open() until a writer came.
FileRead readSmallFile(const std::filesystem::path& file, std::uintmax_t limit,
                       std::string& bytes) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // ENOTDIR means that a part of the path before the last is not a directory, so the file cannot
    // exist and counts as missing.
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Failed;
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    FileRead outcome = FileRead::Read;
    // Asks about the open descriptor and not the path, so the file examined is the one read even
    // if the path is replaced meanwhile.
    if (::fstat(fd, &status) != 0)
        outcome = FileRead::Failed;
    else if (!S_ISREG(status.st_mode))
        outcome = FileRead::NotAFile;
    else if (std::uintmax_t(status.st_size) > limit)
        outcome = FileRead::TooLarge;
    bytes.clear();
    char chunk[64 * 1024];
    while (outcome == FileRead::Read) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) outcome = FileRead::Failed;
        if (got <= 0) break;
        bytes.append(chunk, size_t(got));  // may throw, the file closed all the same
        // The size from fstat can be out of date if the file grows during the read, so the limit
        // is tested again on what has arrived.
        if (bytes.size() > limit) outcome = FileRead::TooLarge;
    }
    return outcome;
}

bool replaceFile(const std::filesystem::path& file, std::string_view bytes) {
    const std::filesystem::path temp = tempNameFor(file, static_cast<unsigned long>(::getpid()));
    // O_EXCL refuses a name that already exists. The mode gives access to the owner alone, and the
    // file keeps it after the rename.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even when writing failed; its own
    // error also counts as a failed save.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), file.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

#endif

}  // namespace xophost
