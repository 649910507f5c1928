// Local files of a transfer: the /FTP file that an upload sends and the
// /FILE file that a download writes.
#include "operation/file_transfer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "operation/curl_options.h"
#include "operation/local_file.h"

namespace {

// Hands libcurl the next bytes of the file, up to the announced size.  Once
// that size is reached the file must be at its end: a byte more, or an end
// before it, stops the transfer before anything unannounced is sent.
size_t readUploadCallback(char* buffer, size_t size, size_t count, void* source) noexcept {
    auto& upload = *static_cast<UploadSource*>(source);
    size_t room = 0;
    if (__builtin_mul_overflow(size, count, &room)) room = SIZE_MAX;  // more than can be sent
    const uint64_t left = upload.size - upload.sent;
    const size_t wanted = room < left ? room : static_cast<size_t>(left);
    const size_t got = wanted > 0 ? std::fread(buffer, 1, wanted, upload.stream) : 0;
    upload.sent += got;
    if (got < wanted || (upload.sent == upload.size && std::fgetc(upload.stream) != EOF)) {
        if (std::ferror(upload.stream))
            upload.unreadable = true;
        else
            upload.changed = true;
        return CURL_READFUNC_ABORT;
    }
    return got;
}

// libcurl rewinds to send the body again (after an authentication round).
int seekUploadCallback(void* source, curl_off_t offset, int origin) noexcept {
    auto& upload = *static_cast<UploadSource*>(source);
    if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > upload.size)
        return CURL_SEEKFUNC_CANTSEEK;
    if (fseeko(upload.stream, static_cast<off_t>(offset), SEEK_SET) != 0) return CURL_SEEKFUNC_FAIL;
    upload.sent = static_cast<uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

size_t readNothingCallback(char*, size_t, size_t, void*) noexcept { return 0; }

int setUploadOptions(CURL* curl, UploadSource& upload) {
    if (int code = setOption(curl, CURLOPT_UPLOAD, 1L)) return code;
    auto size = static_cast<curl_off_t>(upload.size);
    if (int code = setOption(curl, CURLOPT_INFILESIZE_LARGE, size)) return code;
    if (int code = setOption(curl, CURLOPT_READFUNCTION, readUploadCallback)) return code;
    if (int code = setOption(curl, CURLOPT_READDATA, &upload)) return code;
    if (int code = setOption(curl, CURLOPT_SEEKFUNCTION, seekUploadCallback)) return code;
    if (int code = setOption(curl, CURLOPT_SEEKDATA, &upload)) return code;
    return setOption(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR));
}

// A short write (a full disk) fails the transfer; its reason is kept to
// name it.
size_t writeFileCallback(char* data, size_t size, size_t count, void* file) noexcept {
    auto& download = *static_cast<DownloadFile*>(file);
    errno = 0;
    const size_t written = fwrite(data, size, count, download.stream);
    if (written < count && download.writeError == 0) download.writeError = errno ? errno : EIO;
    if (!download.replacement.newFile.empty())
        download.writeback.wrote(download.stream, written * size);
    return written;
}

// An upload's reply, when no variable is to hold it, is kept nowhere.
size_t discardCallback(char*, size_t size, size_t count, void*) noexcept {
    size_t total = 0;
    return __builtin_mul_overflow(size, count, &total) ? 0 : total;
}

int installFileSink(const Request& request, CURL* curl, DownloadFile& download, char* fileText) {
    if (int err = nativePathParameter(request.downloadPath, 1, download.path, fileText)) return err;
    // From here on finishFiles closes the stream and removes the new file.
    const char* refusal = nullptr;
    if (int err =
            openReplacement(download.path.text, download.replacement, &download.stream, &refusal)) {
        if (err == FILE_OPEN_ERROR)
            explainFileFailure(fileText, FileAction::openForWriting, download.path.text,
                               refusal ? refusal : std::strerror(errno));
        return err;
    }
    // Unbuffered, so that a short write (a full disk) shows in the callback's
    // count and fails the transfer at once.  libcurl hands over chunks of
    // several KiB, so this costs no extra writes.
    setvbuf(download.stream, nullptr, _IONBF, 0);
    if (int code = setOption(curl, CURLOPT_WRITEFUNCTION, writeFileCallback)) return code;
    return setOption(curl, CURLOPT_WRITEDATA, &download);
}

int installMemorySink(CURL* curl, MemorySink& memory) {
    if (int code = setOption(curl, CURLOPT_WRITEFUNCTION, WriteMemoryCallback)) return code;
    return setOption(curl, CURLOPT_WRITEDATA, &memory);
}

// A failed close counts only when nothing failed before it.
void closeStream(FILE*& stream, int& code) {
    if (stream == nullptr) return;
    const int closed = XOPCloseFile(stream);
    stream = nullptr;
    if (code == 0) code = closed;
}

// The system's reason for the failure that just happened, never none.
int lastError() { return errno != 0 ? errno : EIO; }

// Closes the download file and, after a good transfer, makes it durable and
// puts it in its destination's place; the new file is removed otherwise.  A
// failure after a failed transfer changes nothing: that failure stands.
int finishDownload(DownloadFile& download, bool succeeded) {
    if (download.stream == nullptr) return 0;
    download.writeback.stop();
    FILE* stream = std::exchange(download.stream, nullptr);
    const bool replacing = !download.replacement.newFile.empty();
    errno = 0;
    const bool synced = !succeeded || !replacing || syncToDisk(stream);
    const int syncError = lastError();
    errno = 0;
    const bool closed = XOPCloseFile(stream) == 0;
    if (!succeeded) {
        removeNewFile(download.replacement);
        return 0;
    }
    if (!synced || !closed)
        download.writeError = synced ? lastError() : syncError;
    else if (!putInPlace(download.replacement))
        download.placeError = lastError();
    else
        return 0;
    removeNewFile(download.replacement);
    // Memory that ran out while putting the file in place is reported as that.
    return download.placeError == ENOMEM ? NOMEM : FILE_CLOSE_ERROR;
}

}  // namespace

int uploadStep(const Request& request, CURL* curl, UploadSource& upload, char* fileText) {
    if (!request.uploadPath) return setOption(curl, CURLOPT_READFUNCTION, readNothingCallback);
    // A regular file alone: it is read and rewound by the plug-in's own
    // callbacks with the size measured up front, where a folder, a FIFO or
    // a device would send nothing or never end.
    NativePath path;
    if (int err = openPathParameter(*request.uploadPath, 0, &upload.stream, path, fileText))
        return err;
    // The 64-bit size, so that files of 4 GiB and more are announced as they are.
    if (int err = XOPNumberOfBytesInFile64(upload.stream, &upload.size)) return err;
    return setUploadOptions(curl, upload);
}

bool explainUploadFailure(const UploadSource& upload, char* text) {
    if (upload.unreadable) {
        std::snprintf(text, CURL_ERROR_SIZE, "The upload file could not be read");
    } else if (upload.changed) {
        std::snprintf(text, CURL_ERROR_SIZE,
                      "The upload file changed while it was being sent: it no longer holds the "
                      "%llu bytes announced",
                      static_cast<unsigned long long>(upload.size));
    }
    return upload.unreadable || upload.changed;
}

bool explainDownloadFailure(const DownloadFile& download, char* text) {
    if (download.writeError != 0)
        explainFileFailure(text, FileAction::write, download.path.text,
                           std::strerror(download.writeError));
    else if (download.placeError != 0)
        explainFileFailure(text, FileAction::putInPlace, download.path.text,
                           std::strerror(download.placeError));
    return download.writeError != 0 || download.placeError != 0;
}

int sinkStep(const Request& request, CURL* curl, DownloadFile& download, MemorySink& memory,
             char* fileText) {
    switch (request.sink) {
    case Request::Sink::File: return installFileSink(request, curl, download, fileText);
    case Request::Sink::Nowhere: return setOption(curl, CURLOPT_WRITEFUNCTION, discardCallback);
    case Request::Sink::Memory: break;
    }
    return installMemorySink(curl, memory);
}

int finishFiles(DownloadFile& download, UploadSource& upload, bool succeeded) {
    int code = finishDownload(download, succeeded);
    closeStream(upload.stream, code);
    return code;
}
