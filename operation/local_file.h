// The local files of a call, opened and checked in one place: the /FILE and
// /FTP paths as the kit opens them, and what kind of file a stream is.
#pragma once

#include <cstdint>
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

// What a file that a call only reads turned out to be.
enum class ReadOutcome { Read, Missing, NotRegular, TooLarge };

// Reads the file of descriptor `fd` (-1: it did not open, which counts as
// missing unless errno is EISDIR) into `bytes` when it is a regular file of at most `limit` bytes,
// and closes it.  Open it without waiting (openNativeDescriptor): a FIFO
// without a writer would block open() for good.  No more bytes are read
// than the file's size said, so one that grows meanwhile ends there.  May
// throw std::bad_alloc.
ReadOutcome readRegularFile(int fd, uint64_t limit, std::string& bytes);
