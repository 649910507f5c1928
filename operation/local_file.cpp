#include "operation/local_file.h"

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
    struct stat info {};
    return fstat(fileno(stream), &info) == 0 ? info.st_mode : 0;
}

}  // namespace

int openPathParameter(const std::string& path, int mode, FILE** stream) {
    if (path.size() > MAX_PATH_LEN) return STR_TOO_LONG;
    if (path.find('\0') != std::string::npos) return FILE_OPEN_ERROR;
    char nativePath[MAX_PATH_LEN + 1];
    if (int err = GetNativePath(path.c_str(), nativePath)) return err;
    return XOPOpenFile(nativePath, mode, stream);
}

bool isRegularFile(FILE* stream) { return S_ISREG(fileMode(stream)); }

bool isCharacterDevice(FILE* stream) { return S_ISCHR(fileMode(stream)); }

namespace {

struct ClosedAtEnd {
    int fd;
    ~ClosedAtEnd() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

ReadOutcome readRegularFile(int fd, uint64_t limit, std::string& bytes) {
    bytes.clear();
    if (fd < 0) return errno == EISDIR ? ReadOutcome::NotRegular : ReadOutcome::Missing;
    const ClosedAtEnd closer{fd};
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return ReadOutcome::NotRegular;
    if (info.st_size < 0 || uint64_t(info.st_size) > limit) return ReadOutcome::TooLarge;
    bytes.resize(size_t(info.st_size));
    size_t done = 0;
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
