// The xophost program with the real plug-in, as a process: what it does with
// Ctrl-C and with its standard input while transfers run.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_peer.h"
#include "tests/support/process.h"
#include "tests/support/sockets.h"
#include "tests/support/support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using testsupport::quote;
using testsupport::readFile;
using testsupport::Stream;
using testsupport::tempDir;

// One xophost process with the netfetch plug-in and a preferences folder of
// its own; standard output and error go to files unless given, standard
// input comes from the stream given.
class Program {
public:
    Program(const std::string& script, const Stream& input, const Stream* output = nullptr,
            const Stream* errors = nullptr)
        : dir_(tempDir()),
          outFile_(output ? Stream() : testsupport::openToWrite(dir_ / "stdout")),
          errFile_(errors ? Stream() : testsupport::openToWrite(dir_ / "stderr")),
          child_(arguments(script), input, output ? *output : outFile_,
                 errors ? *errors : errFile_) {
        outFile_.close();
        errFile_.close();
    }

    testsupport::ExitStatus wait() { return child_.wait(); }
    void interrupt() { child_.interrupt(); }
    void kill() { child_.kill(); }
    std::string out() const { return readFile(dir_ / "stdout"); }
    std::string err() const { return readFile(dir_ / "stderr"); }
    fs::path prefsFile() const { return dir_ / "prefs" / "netfetch64.prefs"; }

private:
    std::vector<std::string> arguments(const std::string& script) const {
        std::vector<std::string> args = {XOPHOST_BINARY, "--plugins",
                                         testsupport::netfetchBundle().string(), "--prefs-dir",
                                         (dir_ / "prefs").string()};
        if (!script.empty()) args.insert(args.end(), {"-c", script});
        return args;
    }

    fs::path dir_;
    Stream outFile_, errFile_;
    testsupport::ChildProcess child_;
};

// A file with these bytes, open for reading, as a process's standard input.
Stream inputWith(const std::string& bytes) {
    const fs::path file = tempDir() / "stdin";
    testsupport::writeFile(file, bytes);
    return testsupport::openToRead(file);
}

// A saved proxy shows that the session ended with the quit message: the
// plug-in hands its settings to the host only then.
const std::string kSaveSettings = "netfetch/S/PROX=\"http://127.0.0.1:9\" \"file:///dev/null\"";

TEST(Program, OutputToAClosedPipeDoesNotEndTheHost) {
    testsupport::Pipe pipe = testsupport::makePipe();
    pipe.readEnd.close();  // nobody will read what the host prints
    const Stream input = inputWith("");
    Program program("print \"to nobody\"\n" + kSaveSettings, input, &pipe.writeEnd);
    pipe.writeEnd.close();
    const testsupport::ExitStatus status = program.wait();

    EXPECT_TRUE(status.exited) << status;
    EXPECT_NE(readFile(program.prefsFile()).find("http://127.0.0.1:9"), std::string::npos);
}

// Telnet sends what its reader gives: the host's standard input (the
// statements typed next) must not be it.
TEST(Program, TelnetSendsNothingOfTheHostsInput) {
    int port = 0;
    const int listener = testsupport::listenOnLoopback(&port, 1);
    std::string received;
    std::thread peer([&] {
        const int client = testsupport::acceptClient(listener);
        testsupport::setReceiveTimeout(client, 20);
        char chunk[4096];
        for (long n; (n = testsupport::receiveSome(client, chunk, sizeof chunk)) > 0;)
            received.append(chunk, size_t(n));
        testsupport::closeSocket(client);
    });
    const Stream input = inputWith("print \"typed next\"\n");
    Program program(
        "netfetch/TIME=1 " + quote("telnet://127.0.0.1:" + std::to_string(port)) + "\nprint V_Flag",
        input);
    const testsupport::ExitStatus status = program.wait();
    peer.join();
    testsupport::closeSocket(listener);

    EXPECT_TRUE(status.exited && status.code == 0) << status << "\n" << program.err();
    EXPECT_EQ(program.out(), "1\n");
    EXPECT_EQ(received.find("typed next"), std::string::npos) << received;
}

// One HTTP request on loopback answered with the start of a body that never
// comes whole; the test waits until the request has arrived, which tells
// that the call is running, and the peer stays until the client goes away.
class StalledPeer {
public:
    StalledPeer() : peer_([this](int client) { serve(client); }, 1) {}

    std::string url() const { return peer_.url("/stalled"); }
    // False, and a failure, when no request came in a generous while.
    bool waitForRequest() {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, std::chrono::seconds(30), [this] { return requested_; }))
            return true;
        ADD_FAILURE() << "no request reached the peer";
        return false;
    }

private:
    void serve(int client) {
        testsupport::readRequestHead(client);
        const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nx";
        testsupport::sendAll(client, start);
        {
            std::lock_guard lock(mutex_);
            requested_ = true;
            changed_.notify_all();
        }
        testsupport::readUntilClosed(client, 60);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = false;
    testsupport::LoopbackPeer peer_;  // last: its thread ends before the members it uses go
};

// Ctrl-C during a script: the call ends, the script stops with the abort
// error, and the host quits as usual, so the settings saved with /S are
// written.
TEST(Program, InterruptStopsTheScriptAndTheHostQuitsNormally) {
    StalledPeer peer;
    const Stream input = inputWith("");
    // /PROX="": directly, not through the proxy just saved.
    Program program(
        kSaveSettings + "\nnetfetch/PROX=\"\" " + quote(peer.url()) + "\nprint \"after\"", input);
    if (!peer.waitForRequest()) program.kill();
    program.interrupt();
    const testsupport::ExitStatus status = program.wait();

    ASSERT_TRUE(status.exited) << status;
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(program.err().substr(0, program.err().find('\n')), "error 3033: the user aborted");
    EXPECT_NE(readFile(program.prefsFile()).find("http://127.0.0.1:9"), std::string::npos);
}

// An interactive xophost at its prompt, that Ctrl-C can reach, driven
// through pipes.
struct PromptSession {
    PromptSession() {
        in.readEnd.close();
        out.writeEnd.close();
    }
    // Writes a line to the program's input and reads the line it prints back.
    std::string roundTrip(const std::string& line) {
        in.writeEnd.write(line);
        return out.readEnd.readLine();
    }

    testsupport::Pipe in = testsupport::makePipe();
    testsupport::Pipe out = testsupport::makePipe();
    Program program{"", in.readEnd, &out.writeEnd};
};

// Whether the process ended the way a Ctrl-C that nobody handles ends it
// (not asked under the thread sanitizer).
[[maybe_unused]] bool endedByInterrupt(const testsupport::ExitStatus& status) {
#ifdef _WIN32
    // Wine's default handler exits with 0 where Windows exits with this.
    return status.exited && (unsigned(status.code) == STATUS_CONTROL_C_EXIT || status.code == 0);
#else
    return !status.exited && status.signal == SIGINT;
#endif
}

// At the prompt, Ctrl-C aborts the running statement and the prompt takes
// the next one; a second Ctrl-C before anything has asked about the first
// ends the process.
TEST(Program, InterruptAtThePromptAbortsTheStatementAndTheSessionGoesOn) {
    StalledPeer peer;
    PromptSession session;
    Program& program = session.program;

    EXPECT_EQ(session.roundTrip("print 1\n"), "1");  // the handler is in place
    session.in.writeEnd.write("netfetch " + quote(peer.url()) + "\n");
    if (!peer.waitForRequest()) program.kill();
    program.interrupt();
    EXPECT_EQ(session.roundTrip("print V_Flag\n"), "1");
    EXPECT_NE(program.err().find("error 3033: the user aborted"), std::string::npos);
#ifdef __SANITIZE_THREAD__
    // The thread sanitizer takes SIGINT over and never carries out the
    // default action that the host's handler raises again: end the session
    // by closing its input instead.
    session.in.writeEnd.close();
    const testsupport::ExitStatus status = program.wait();
    EXPECT_TRUE(status.exited) << status;
#else
    program.interrupt();  // at the idle prompt
    program.interrupt();
    const testsupport::ExitStatus status = program.wait();  // while its input is still open
    EXPECT_TRUE(endedByInterrupt(status)) << status;
#endif
}

// A Ctrl-C while nothing runs stops nothing later.
TEST(Program, InterruptAtTheIdlePromptStopsNothingLater) {
    PromptSession session;
    Program& program = session.program;

    EXPECT_EQ(session.roundTrip("print 1\n"), "1");  // the handler is in place
    program.interrupt();
    session.in.writeEnd.write("print 2\n");
    session.in.writeEnd.close();  // and the session ends after it
    EXPECT_EQ(session.out.readEnd.readLine(), "2");
    const testsupport::ExitStatus status = program.wait();
    EXPECT_TRUE(status.exited && status.code == 0) << status << "\n" << program.err();
}

// A call that runs for more than a second shows progress only where
// standard error is a terminal: a file sees none of it.
TEST(Program, ShowsNoProgressWhereStandardErrorIsNoTerminal) {
    const Stream input = inputWith("");
    Program toFile(
        "netfetch/TIME=2 " + quote(testsupport::server("FAULTS") + "/slow") + "\nprint V_Flag",
        input);
    toFile.wait();
    EXPECT_EQ(toFile.out(), "1\n");
    EXPECT_EQ(toFile.err(), "");
}

#ifdef _WIN32
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The Unix path of a Windows one, as Wine's own function gives it.
std::string unixPath(const fs::path& path) {
    using ToUnix = char*(CDECL*)(const wchar_t*);
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    char* unix = toUnix ? toUnix(path.c_str()) : nullptr;
    if (!unix) {
        ADD_FAILURE() << "no Unix path for " << path;
        return "";
    }
    std::string text = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return text;
}

// The rows a terminal shows after these bytes, each without its trailing
// blanks, trailing empty rows dropped: characters, carriage returns, line
// feeds and erasing to the end of the row; other control sequences change
// nothing that shows.
std::vector<std::string> screenLeftBy(const std::string& bytes) {
    std::vector<std::string> rows(1);
    size_t row = 0, column = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            if (++row == rows.size()) rows.emplace_back();
        } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            size_t end = i + 2;
            while (end < bytes.size() && !(bytes[end] >= '@' && bytes[end] <= '~')) ++end;
            if (end < bytes.size() && bytes[end] == 'K' && column < rows[row].size())
                rows[row].resize(column);
            i = end;
        } else if (static_cast<unsigned char>(c) >= ' ') {
            if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
            rows[row][column++] = c;
        }
    }
    for (std::string& text : rows) text.erase(text.find_last_not_of(' ') + 1);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}
#endif

// With standard error on a terminal, such a call shows one line of progress
// there, redrawn in place and cleared at the end.
TEST(Program, ShowsProgressOnATerminalAndClearsIt) {
#ifndef _WIN32
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    Stream side(open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(side.isOpen());
    const Stream input = inputWith("");
    Program program(
        "netfetch/TIME=2 " + quote(testsupport::server("FAULTS") + "/slow") + "\nprint V_Flag",
        input, nullptr, &side);
    side.close();
    std::string shown;
    char chunk[4096];
    for (ssize_t n; (n = read(terminal, chunk, sizeof chunk)) > 0;) shown.append(chunk, size_t(n));
    program.wait();  // the terminal's reads end (EIO) once the program has gone
    close(terminal);

    EXPECT_EQ(program.out(), "1\n");
    const size_t first = shown.find("\r\x1b[Kreceived ");
    ASSERT_NE(first, std::string::npos) << shown;
    EXPECT_NE(shown.find(" of 2.9 KiB ("), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << "the line is cleared at the end";
#else
    // Under Wine a console shows on a terminal of the Unix side alone (one
    // with no display takes no output), so the host runs in Wine's console on
    // a pseudo-terminal that script(1) records, as a user runs it from a
    // terminal.  The console draws the screen it keeps on that terminal in its
    // own way: what counts is the screen left at the end.
    const fs::path dir = tempDir();
    const std::string typescript = unixPath(dir / "typescript");
    const std::string procedure =
        "netfetch/TIME=2 " + quote(testsupport::server("FAULTS") + "/slow") + "\nprint V_Flag";
    testsupport::writeFile(dir / "run", "exec wine " + shellQuoted(XOPHOST_BINARY) + " --plugins " +
                                            shellQuoted(testsupport::netfetchBundle().string()) +
                                            " --prefs-dir " + shellQuoted(unixPath(dir / "prefs")) +
                                            " -c " + shellQuoted(procedure) + " </dev/null\n");
    std::wstring line =
        L"script -fec \"sh " + wide(unixPath(dir / "run")) + L"\" " + wide(typescript);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(L"Z:\\usr\\bin\\script", line.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &info))
        << "cannot start script(1): error " << GetLastError();
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);  // a Unix process: Windows cannot wait for it
    // script(1) ends its record with this line once the host has ended.
    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((shown = fs::exists(dir / "typescript") ? readFile(dir / "typescript") : "")
                   .find("\nScript done") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const size_t start = shown.find('\n') + 1, done = shown.find("\nScript done");
    ASSERT_NE(done, std::string::npos) << "the host did not end: " << shown;
    shown = shown.substr(start, done - start);

    EXPECT_NE(shown.find("received "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" of 2.9 KiB ("), std::string::npos) << shown;
    EXPECT_EQ(screenLeftBy(shown), std::vector<std::string>{"1"})
        << "the line is cleared at the end, before the host prints V_Flag";
#endif
}

}  // namespace
