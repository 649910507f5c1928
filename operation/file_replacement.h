// The file a /FILE download writes, the platform's way.  The bytes go into a
// new file in the destination's folder, which takes the destination's place
// in one step only once the download has succeeded; until then the
// destination stays exactly as it was, and a failed download removes the new
// file.  A character device (/dev/null) has nothing to replace and is written
// directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct FileReplacement {
    std::string destination;  // the file replaced: where a symlink leads, not the link
    std::string newFile;      // the file written; empty when the device is written directly
};

// Opens what a download to the native path `path` writes.  The destination
// must be a file that can be written, or absent in a folder where a file can
// be made; a folder, FIFO or socket is refused without waiting.  An existing
// destination's permissions go to the new file.  0 with `stream` set, else
// NOMEM when memory ran out, or FILE_OPEN_ERROR: `*refusal` then says why
// when the kind of file is the reason, and is null when errno says it.
int openReplacement(const char* path, FileReplacement& replacement, FILE** stream,
                    const char** refusal);

// Starts the disk's writes of a new file while the download is still
// writing it, on a helper thread, a few MiB at a time: otherwise the system
// keeps the whole file in memory and syncToDisk has to write all of it at
// the end.  A hint only: it reports nothing, and syncToDisk still decides.
// Linux alone can start writes without waiting for them; elsewhere this
// does nothing.
class EarlyWriteback {
public:
    EarlyWriteback() = default;
    EarlyWriteback(const EarlyWriteback&) = delete;
    EarlyWriteback& operator=(const EarlyWriteback&) = delete;
    ~EarlyWriteback() { stop(); }

    // Told after each write: `bytes` more were written to `stream`.
    void wrote(FILE* stream, size_t bytes) noexcept;
    // Ends the helper, waiting for what it is doing; before the sync and the
    // close.
    void stop() noexcept;

private:
    struct Worker;
    Worker* worker_ = nullptr;
    bool unavailable_ = false;  // no helper could be started
    uint64_t written_ = 0;
    uint64_t handedOver_ = 0;  // bytes given to the helper so far
};

// Makes what was written to `stream` durable: false, with errno set, when it
// cannot be (a full disk may show only here).
bool syncToDisk(FILE* stream);

// Puts the new file, closed by now, in the destination's place in one step;
// false, with errno set, when it cannot be.  Nothing to do for a device.
bool putInPlace(const FileReplacement& replacement);

// Removes the new file, closed by now, if there is one.
void removeNewFile(const FileReplacement& replacement);
