// Child processes a test starts (xophost as a user runs it), with standard
// streams of the test's choosing: files or pipes.  posix_spawn on Linux,
// CreateProcessW on Windows.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// An open file or pipe end of the test: a descriptor on Linux, a HANDLE on
// Windows.  Children inherit it only where a ChildProcess hands it over as
// one of their standard streams; it is closed when it goes.
class Stream {
public:
#ifdef _WIN32
    using Native = void*;
#else
    using Native = int;
#endif
    Stream() = default;
    explicit Stream(Native native) : native_(native) {}
    ~Stream() { close(); }
    Stream(Stream&& other) noexcept : native_(other.release()) {}
    Stream& operator=(Stream&& other) noexcept;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    Native native() const { return native_; }
    bool isOpen() const { return native_ != kClosed; }
    void close();

    // Writes all of `bytes`; false once the reader has gone.
    bool write(std::string_view bytes);
    // Up to `size` bytes; 0 at the end (or on an error).
    size_t read(char* buffer, size_t size);
    // The bytes up to the next '\n' (without it) or to the end.
    std::string readLine();
    std::string readAll();

private:
#ifdef _WIN32
    static constexpr Native kClosed = nullptr;
#else
    static constexpr Native kClosed = -1;
#endif
    Native release() {
        Native n = native_;
        native_ = kClosed;
        return n;
    }
    Native native_ = kClosed;
};

Stream openToRead(const std::filesystem::path& file);
Stream openToWrite(const std::filesystem::path& file);  // created or emptied

struct Pipe {
    Stream readEnd, writeEnd;
};
Pipe makePipe();  // a failure of the calling test when it cannot be had

// How a child ended: its exit code, or (Linux) the signal that ended it.
struct ExitStatus {
    bool exited = false;
    int code = -1;
    int signal = 0;
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

class ChildProcess {
public:
    // Runs args[0] with the arguments after it; the streams stay the test's
    // (a child's copy of them closes when the child ends).  On Windows the
    // child has a console of its own, without a window.
    ChildProcess(const std::vector<std::string>& args, const Stream& input, const Stream& output,
                 const Stream& errors);
    ~ChildProcess();  // waits for the end
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return running_; }
    ExitStatus wait();
    // Ctrl-C, as a user presses it, and returns once the child has taken it
    // (two in a row stay two).  Linux: SIGINT; Windows: CTRL_C_EVENT on the
    // child's console.
    void interrupt();
    void kill();

private:
    bool running_ = false;
    ExitStatus status_;
#ifdef _WIN32
    void* process_ = nullptr;
    unsigned long id_ = 0;
#else
    int pid_ = -1;
#endif
};

}  // namespace testsupport
