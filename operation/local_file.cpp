#include "operation/local_file.h"

#include <sys/stat.h>

#include <cstring>

namespace {

// The stream's file mode, or 0 when it cannot be had.
mode_t fileMode(FILE* stream) {
    struct stat info {};
    return fstat(fileno(stream), &info) == 0 ? info.st_mode : 0;
}

}  // namespace

int openPathParameter(Handle pathH, int mode, FILE** stream) {
    if (!pathH) return USING_NULL_STRVAR;
    char path[MAX_PATH_LEN + 1];
    if (int err = GetCStringFromHandle(pathH, path, MAX_PATH_LEN)) return err;
    if (std::strlen(path) != GetHandleSize(pathH)) return FILE_OPEN_ERROR;
    char nativePath[MAX_PATH_LEN + 1];
    if (int err = GetNativePath(path, nativePath)) return err;
    return XOPOpenFile(nativePath, mode, stream);
}

bool isRegularFile(FILE* stream) { return S_ISREG(fileMode(stream)); }

bool isCharacterDevice(FILE* stream) { return S_ISCHR(fileMode(stream)); }
