#include "tests/support/process.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

extern char** environ;
#endif

#include <ostream>

namespace testsupport {

Stream& Stream::operator=(Stream&& other) noexcept {
    if (this != &other) {
        close();
        native_ = other.release();
    }
    return *this;
}

std::string Stream::readLine() {
    std::string line;
    char c;
    while (read(&c, 1) == 1 && c != '\n') line += c;
    return line;
}

std::string Stream::readAll() {
    std::string all;
    char chunk[4096];
    while (size_t n = read(chunk, sizeof chunk)) all.append(chunk, n);
    return all;
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
    if (status.exited) return out << "exit code " << status.code;
    if (status.signal) return out << "ended by signal " << status.signal;
    return out << "not ended";
}

ChildProcess::~ChildProcess() { wait(); }

#ifdef _WIN32

namespace {

std::wstring wide(std::string_view utf8) {
    std::wstring text(utf8.size(), L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), text.data(),
                                           int(text.size()));
    text.resize(size_t(length > 0 ? length : 0));
    return text;
}

// One argument as CommandLineToArgvW and the C runtime read it back.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

// The child's copy of a stream of the test.
HANDLE inheritable(const Stream& stream) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), stream.native(), GetCurrentProcess(), &copy, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
    return copy;
}

// The event the test takes itself while it is on a child's console.
HANDLE ownInterrupt = CreateEventW(nullptr, FALSE, FALSE, nullptr);

BOOL WINAPI takeInterrupt(DWORD) {
    SetEvent(ownInterrupt);
    return TRUE;  // and nothing more: the test goes on
}

}  // namespace

void Stream::close() {
    if (native_ != kClosed) CloseHandle(native_);
    native_ = kClosed;
}

bool Stream::write(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD n = 0;
        if (!WriteFile(native_, bytes.data(), DWORD(bytes.size()), &n, nullptr)) return false;
        bytes.remove_prefix(n);
    }
    return true;
}

size_t Stream::read(char* buffer, size_t size) {
    DWORD n = 0;
    return ReadFile(native_, buffer, DWORD(size), &n, nullptr) ? n : 0;
}

Stream openToRead(const std::filesystem::path& file) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) ADD_FAILURE() << "cannot open " << file;
    return Stream(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

Stream openToWrite(const std::filesystem::path& file) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) ADD_FAILURE() << "cannot create " << file;
    return Stream(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

Pipe makePipe() {
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) ADD_FAILURE() << "cannot make a pipe";
    return {Stream(readEnd), Stream(writeEnd)};
}

ChildProcess::ChildProcess(const std::vector<std::string>& args, const Stream& input,
                           const Stream& output, const Stream& errors) {
    std::wstring line;
    for (const std::string& arg : args) {
        if (!line.empty()) line += L' ';
        appendQuoted(line, wide(arg));
    }
    HANDLE handles[] = {inheritable(input), inheritable(output), inheritable(errors)};
    // Only these three reach the child, whatever else is inheritable.
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> list(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    InitializeProcThreadAttributeList(attributes, 1, 0, &size);
    UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                              sizeof handles, nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles[0];
    startup.StartupInfo.hStdOutput = handles[1];
    startup.StartupInfo.hStdError = handles[2];
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION info{};
    // A console of its own, so that a Ctrl-C on it reaches this child alone,
    // and without a window: under Wine a console window starts the desktop
    // process, which keeps the Unix standard error of the process that started
    // it (the test's, passed on through the child) until no other process of
    // the prefix has run for a second, and ctest waits for the test's output
    // to end.
    running_ = CreateProcessW(wide(args[0]).c_str(), line.data(), nullptr, nullptr, TRUE,
                              CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                              &startup.StartupInfo, &info);
    if (!running_) ADD_FAILURE() << "cannot start " << args[0] << ": error " << GetLastError();
    DeleteProcThreadAttributeList(attributes);
    for (HANDLE h : handles)
        if (h) CloseHandle(h);
    if (!running_) return;
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    id_ = info.dwProcessId;
}

ExitStatus ChildProcess::wait() {
    if (!running_) return status_;
    DWORD code = 0;
    if (WaitForSingleObject(process_, INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process_, &code))
        status_ = {true, int(code), 0};
    CloseHandle(process_);
    running_ = false;
    return status_;
}

// Only processes on one console can send each other its events: the test
// joins the child's for the moment.  It takes the event too and waits for
// it, by when the console has handed it to the child as well (whose handler
// then runs on a thread of its own, at a moment nobody else can see).
void ChildProcess::interrupt() {
    static const bool handled = SetConsoleCtrlHandler(takeInterrupt, TRUE);
    FreeConsole();
    if (!handled || !AttachConsole(id_)) {
        ADD_FAILURE() << "cannot reach the console of process " << id_;
        return;
    }
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ||
        WaitForSingleObject(ownInterrupt, 30000) != WAIT_OBJECT_0)
        ADD_FAILURE() << "the console did not hand out Ctrl-C";
    FreeConsole();
}

void ChildProcess::kill() {
    if (running_) TerminateProcess(process_, 1);
}

#else

void Stream::close() {
    if (native_ != kClosed) ::close(native_);
    native_ = kClosed;
}

bool Stream::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(native_, bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

size_t Stream::read(char* buffer, size_t size) {
    const ssize_t n = ::read(native_, buffer, size);
    return n > 0 ? size_t(n) : 0;
}

Stream openToRead(const std::filesystem::path& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ADD_FAILURE() << "cannot open " << file;
    return Stream(fd);
}

Stream openToWrite(const std::filesystem::path& file) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) ADD_FAILURE() << "cannot create " << file;
    return Stream(fd);
}

Pipe makePipe() {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) ADD_FAILURE() << "cannot make a pipe";
    return {Stream(ends[0]), Stream(ends[1])};
}

ChildProcess::ChildProcess(const std::vector<std::string>& args, const Stream& input,
                           const Stream& output, const Stream& errors) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.native(), 0);
    posix_spawn_file_actions_adddup2(&actions, output.native(), 1);
    posix_spawn_file_actions_adddup2(&actions, errors.native(), 2);
    std::vector<std::string> texts = args;
    std::vector<char*> argv;
    for (std::string& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    running_ = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!running_) ADD_FAILURE() << "cannot start " << args[0];
}

ExitStatus ChildProcess::wait() {
    int raw = 0;
    if (!running_ || waitpid(pid_, &raw, 0) != pid_) return status_;
    running_ = false;
    if (WIFEXITED(raw)) status_ = {true, WEXITSTATUS(raw), 0};
    if (WIFSIGNALED(raw)) status_ = {false, -1, WTERMSIG(raw)};
    return status_;
}

namespace {

// The signals that wait for delivery to the process, as the kernel lists
// them in /proc/PID/status.
unsigned long pendingSignals(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    unsigned long pending = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            pending |= std::stoul(line.substr(7), nullptr, 16);
    return pending;
}

}  // namespace

// Two signals of one kind sent in a row would merge into one unless the
// first has been delivered.
void ChildProcess::interrupt() {
    if (!running_) return;
    ::kill(pid_, SIGINT);
    const unsigned long bit = 1ul << (SIGINT - 1);
    while (pendingSignals(pid_) & bit) std::this_thread::yield();
}

void ChildProcess::kill() {
    if (running_) ::kill(pid_, SIGKILL);
}

#endif

}  // namespace testsupport
