// The local files of a call, opened and checked in one place: the /FILE and
// /FTP paths as the kit opens them, and what kind of file a stream is.
#pragma once

#include <cstdio>
#include <string>

#include "plugin/xop_support.h"

// Opens the file a path parameter names, with XOPOpenFile's modes (0 reads,
// 1 creates or empties and writes), after converting the path to the
// platform's syntax.  STR_TOO_LONG beyond MAX_PATH_LEN bytes; a NUL byte
// inside the path would end it early and name another file, so such a path
// is FILE_OPEN_ERROR.  Otherwise the kit's codes; `stream` is set only on 0.
int openPathParameter(const std::string& path, int mode, FILE** stream);

// A regular file: what an upload can send (its size holds and it can be
// rewound) and what a report reads.  A folder, FIFO or device cannot.
bool isRegularFile(FILE* stream);
// A character device (/dev/null), which a download may write besides a
// regular file; a FIFO or a socket could leave the transfer waiting.
bool isCharacterDevice(FILE* stream);
