#include "operation/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <string>

#if defined(__linux__)
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#endif

#if defined(_WIN32)
#include <windows.h>
// After windows.h.
#include <io.h>

#include "xopsupport/native_file.h"
#else
#include <limits.h>
#include <unistd.h>
#endif

#include "xopsupport/xop_support.h"

namespace {

#if defined(_WIN32)
constexpr const char* kSeparators = "\\/:";
#else
constexpr const char* kSeparators = "/";
#endif

// The folder part of `path` with its last separator, empty for a bare name.
std::string folderOf(const std::string& path) {
    const size_t end = path.find_last_of(kSeparators);
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

}  // namespace

// ---- Windows
#if defined(_WIN32)

namespace {

// Links are not followed: Windows replaces what the path names.
std::string fileToReplace(const char* path) { return path; }

// -1 with errno set when the path cannot be given to the system.
int openWide(const std::string& path, int flags) {
    const std::wstring wide = wideFromUtf8(path);
    if (wide.empty()) {
        errno = EINVAL;
        return -1;
    }
    return _wopen(wide.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

// Windows opens no folder as a file; say what it is, as POSIX does.
int openExisting(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wideFromUtf8(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return -1;
    }
    return openWide(path, _O_WRONLY);
}
int createNew(const std::string& path) { return openWide(path, _O_WRONLY | _O_CREAT | _O_EXCL); }
FILE* streamOn(int fd) { return _fdopen(fd, "wb"); }
void closeDescriptor(int fd) { _close(fd); }
unsigned long processId() { return GetCurrentProcessId(); }
bool makeBlocking(int) { return true; }

// Windows has no permission bits to keep: the new file takes its folder's,
// as the destination did when it was made.
bool keepMode(int, const struct stat&) { return true; }

}  // namespace

// Windows has no call that starts a range's writes without waiting for
// them; its cache manager writes dirty data lazily on its own, and
// syncToDisk's FlushFileBuffers waits for the rest.
void EarlyWriteback::wrote(FILE*, size_t) noexcept {}
void EarlyWriteback::stop() noexcept {}

bool syncToDisk(FILE* stream) { return std::fflush(stream) == 0 && _commit(_fileno(stream)) == 0; }

// MoveFileExW replaces an existing file in one step on the same volume, and
// WRITE_THROUGH returns only once the move is on disk.
bool putInPlace(const FileReplacement& replacement) {
    if (replacement.newFile.empty()) return true;
    try {
        const std::wstring from = wideFromUtf8(replacement.newFile);
        const std::wstring to = wideFromUtf8(replacement.destination);
        if (MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD error = GetLastError();
        errno = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC : EACCES;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    }
    return false;
}

void removeNewFile(const FileReplacement& replacement) {
    if (replacement.newFile.empty()) return;
    try {
        _wunlink(wideFromUtf8(replacement.newFile).c_str());
    } catch (const std::bad_alloc&) {  // left behind: nothing else can be done
    }
}

// ---- Linux and macOS
#else

namespace {

// As many links in a row as the system follows before it gives up.
constexpr int kMostLinks = 40;

// Where `path` leads through any symlinks, so that the file they lead to is
// replaced and the links stay; `path` itself when it is no link or absent.
// A chain too long to follow stays a link, which the open then refuses.
std::string fileToReplace(std::string path) {
    for (int links = 0; links < kMostLinks; ++links) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) return path;
        target.resize(static_cast<size_t>(length));
        path = target[0] == '/' ? target : folderOf(path) + target;
    }
    return path;
}

// Without waiting for a FIFO's reader.
int openExisting(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

// As any file is made: 0666 less the umask.
int createNew(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

FILE* streamOn(int fd) { return fdopen(fd, "wb"); }
void closeDescriptor(int fd) { close(fd); }
unsigned long processId() { return static_cast<unsigned long>(getpid()); }

// The open did not wait; writes may.
bool makeBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool keepMode(int fd, const struct stat& replaced) {
    return fchmod(fd, replaced.st_mode & 07777) == 0;
}

}  // namespace

#if defined(__linux__)

namespace {

// Bytes written between two hand-overs to the helper.  Measured on a
// 256 MiB download: 2 and 4 MiB alike, 16 MiB leaves more for the sync.
constexpr uint64_t kWritebackStep = uint64_t{4} << 20;

}  // namespace

// sync_file_range's WRITE submits the range's dirty pages and returns
// without waiting for the disk, but the submission itself costs about an
// eighth of a loopback download's time; the helper takes it off the thread
// that receives.
struct EarlyWriteback::Worker {
    explicit Worker(int file) : fd(file) {}

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || upTo > done; });
            if (stopping) return;  // the sync writes what is left
            const uint64_t from = done, to = upTo;
            lock.unlock();
            sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(to - from),
                            SYNC_FILE_RANGE_WRITE);
            lock.lock();
            done = to;
        }
    }

    const int fd;
    std::mutex mutex;
    std::condition_variable wake;
    uint64_t upTo = 0;  // the file's bytes to be handed to the system
    uint64_t done = 0;
    bool stopping = false;
    std::thread thread;
};

void EarlyWriteback::wrote(FILE* stream, size_t bytes) noexcept {
    written_ += bytes;
    if (unavailable_ || written_ - handedOver_ < kWritebackStep) return;
    if (worker_ == nullptr) {
        try {
            auto worker = std::make_unique<Worker>(fileno(stream));
            worker->thread = std::thread(&Worker::run, worker.get());
            worker_ = worker.release();
        } catch (...) {  // no memory or no thread: the sync does it all
            unavailable_ = true;
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(worker_->mutex);
        worker_->upTo = written_;
    }
    worker_->wake.notify_one();
    handedOver_ = written_;
}

void EarlyWriteback::stop() noexcept {
    if (worker_ == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(worker_->mutex);
        worker_->stopping = true;
    }
    worker_->wake.notify_one();
    worker_->thread.join();
    delete worker_;
    worker_ = nullptr;
}

#else

void EarlyWriteback::wrote(FILE*, size_t) noexcept {}
void EarlyWriteback::stop() noexcept {}

#endif

bool syncToDisk(FILE* stream) { return std::fflush(stream) == 0 && fsync(fileno(stream)) == 0; }

bool putInPlace(const FileReplacement& replacement) {
    return replacement.newFile.empty() ||
           rename(replacement.newFile.c_str(), replacement.destination.c_str()) == 0;
}

void removeNewFile(const FileReplacement& replacement) {
    if (!replacement.newFile.empty()) unlink(replacement.newFile.c_str());
}

#endif

// ---- Every platform

namespace {

// Tries of a new file's name before giving up, should others hold them.
constexpr int kNameTries = 100;
constexpr const char* kWrongKind = "Neither a regular file nor a device";

// A path that names no file, only a folder (or nothing), cannot be replaced.
bool namesNoFile(const std::string& path) {
    return path.empty() || std::string(kSeparators).find(path.back()) != std::string::npos;
}

// A new file's name in `folder` that no other call of this process or
// another takes: the process id and a count.  Short, so that it fits
// wherever the destination's own name does.
std::string newFileName(const std::string& folder) {
    static std::atomic<unsigned> count{0};
    return folder + ".netfetch-" + std::to_string(processId()) + "-" + std::to_string(count++) +
           ".part";
}

int openCode() { return errno == ENOMEM ? NOMEM : FILE_OPEN_ERROR; }

// Gives up a descriptor that failed to become the stream, keeping errno:
// it says why.
int giveUp(int fd, FileReplacement& replacement) {
    const int code = openCode();
    const int error = errno;
    if (fd >= 0) closeDescriptor(fd);
    removeNewFile(replacement);
    replacement.newFile.clear();
    errno = error;
    return code;
}

int openDevice(int fd, FileReplacement& replacement, FILE** stream) {
    if (makeBlocking(fd) && (*stream = streamOn(fd)) != nullptr) return 0;
    return giveUp(fd, replacement);
}

// A new file beside the destination; one that replaces a file takes that
// file's permissions.
int openNewFile(FileReplacement& replacement, const struct stat* replaced, FILE** stream) {
    const std::string folder = folderOf(replacement.destination);
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < kNameTries; ++tries) {
        replacement.newFile = newFileName(folder);
        fd = createNew(replacement.newFile);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) replacement.newFile.clear();  // nothing was made
    if (fd >= 0 && (replaced == nullptr || keepMode(fd, *replaced)) &&
        (*stream = streamOn(fd)) != nullptr)
        return 0;
    return giveUp(fd, replacement);
}

}  // namespace

int openReplacement(const char* path, FileReplacement& replacement, FILE** stream,
                    const char** refusal) {
    *stream = nullptr;
    *refusal = nullptr;
    replacement = FileReplacement{fileToReplace(path), {}};
    if (namesNoFile(replacement.destination)) {
        errno = EISDIR;
        return FILE_OPEN_ERROR;
    }
    // Opened to learn that it can be written, neither created nor emptied.
    const int fd = openExisting(replacement.destination);
    if (fd < 0 && errno != ENOENT) return openCode();
    if (fd < 0) return openNewFile(replacement, nullptr, stream);
    struct stat info {};
    const bool known = fstat(fd, &info) == 0;
    if (known && S_ISCHR(info.st_mode)) return openDevice(fd, replacement, stream);
    closeDescriptor(fd);
    if (!known || !S_ISREG(info.st_mode)) {
        *refusal = kWrongKind;
        return FILE_OPEN_ERROR;
    }
    return openNewFile(replacement, &info, stream);
}
