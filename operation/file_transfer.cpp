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

#include "operation/curl_options.h"
#include "operation/local_file.h"

namespace {

// Hands libcurl the next bytes of the file, up to the announced size.  Once
// that size is reached the file must be at its end: a byte more, or an end
// before it, stops the transfer before anything unannounced is sent.
size_t readUploadCallback(char* buffer, size_t size, size_t count, void* source) noexcept {
    auto& upload = *static_cast<UploadSource*>(source);
    const uint64_t left = upload.size - upload.sent;
    const size_t wanted = size * count < left ? size * count : static_cast<size_t>(left);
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
    return written;
}

// An upload's reply, when no variable is to hold it, is kept nowhere.
size_t discardCallback(char*, size_t size, size_t count, void*) noexcept {
    size_t total = 0;
    return __builtin_mul_overflow(size, count, &total) ? 0 : total;
}

int installFileSink(const Request& request, CURL* curl, DownloadFile& download, char* fileText) {
    if (int err =
            openPathParameter(request.downloadPath, 1, &download.stream, download.path, fileText))
        return err;
    // From here on finishFiles closes the stream.  Unbuffered, so that a
    // short write (a full disk) shows in the callback's count and fails the
    // transfer, instead of surfacing only when the file is closed after the
    // transfer has been reported a success.  libcurl hands over chunks of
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
    if (download.writeError == 0) return false;
    explainFileFailure(text, FileAction::write, download.path.text,
                       std::strerror(download.writeError));
    return true;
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

int finishFiles(DownloadFile& download, UploadSource& upload) {
    int code = 0;
    closeStream(download.stream, code);
    closeStream(upload.stream, code);
    return code;
}
