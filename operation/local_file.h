// The local files of a call, opened and checked in one place: the /FILE and
// /FTP paths as the kit opens them, what kind of file a stream is, and the
// texts that say which file failed and why.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "xopsupport/xop_support.h"

// A path as the platform writes it (GetNativePath's result): what the texts
// about a local file name.
struct NativePath {
    char text[MAX_PATH_LEN + 1] = {};
};

// Converts a path parameter to the platform's syntax for mode 0 (reading)
// or 1 (writing): STR_TOO_LONG beyond MAX_PATH_LEN bytes; a NUL byte inside
// the path would end it early and name another file, so such a path is
// FILE_OPEN_ERROR, with `text` (CURL_ERROR_SIZE bytes) saying so.
// Otherwise GetNativePath's code.
int nativePathParameter(const std::string& path, int mode, NativePath& native, char* text);

// Opens the file a path parameter names, with XOPOpenFile's modes, after
// converting it as above: mode 0 reads a regular file
// (an upload's size holds and it can be rewound); mode 1 creates or empties
// and writes a regular file or a character device such as /dev/null (a
// FIFO or a socket could leave the transfer waiting on a peer).  The codes
// above, or the kit's.  `stream` and `native` are set only on 0; on
// FILE_OPEN_ERROR `text` (CURL_ERROR_SIZE bytes) says which file and why.
int openPathParameter(const std::string& path, int mode, FILE** stream, NativePath& native,
                      char* text);

// A regular file: what an upload can send and what a report reads.
bool isRegularFile(FILE* stream);

// What a file that a call only reads turned out to be.
enum class ReadOutcome { Read, Missing, NotRegular, TooLarge };

// Reads the file of descriptor `fd` (-1: it did not open, which counts as
// missing unless errno is EISDIR) into `bytes` when it is a regular file of at most `limit` bytes,
// and closes it.  Open it without waiting (openNativeDescriptor): a FIFO
// without a writer would block open() for good.  No more bytes are read
// than the file's size said, so one that grows meanwhile ends there.  May
// throw std::bad_alloc.
ReadOutcome readRegularFile(int fd, uint64_t limit, std::string& bytes);

// What a call could not do with a local file.
enum class FileAction { openForReading, openForWriting, write, putInPlace };

// Puts into `text` (CURL_ERROR_SIZE bytes) "Cannot open PATH for writing:
// REASON", "Cannot write PATH: REASON", "Cannot save the download as PATH:
// REASON", ...  PATH is the file the call names
// (a download's destination, whatever file is written on its way); a path
// too long for the text loses its beginning, so that the file's own name
// shows.
void explainFileFailure(char* text, FileAction action, const char* path, const char* reason);
