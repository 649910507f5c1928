#include "operation/local_file.h"

#include <sys/stat.h>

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
