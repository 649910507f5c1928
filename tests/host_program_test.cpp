// The xophost program with the real plug-in, as a process: what it does with
// signals and with its standard input while transfers run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_peer.h"
#include "tests/support/support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::quote;
using testsupport::readFile;
using testsupport::tempDir;

// One xophost process with the netfetch plug-in and a preferences folder of
// its own; standard output and error go to files, standard input comes
// from the descriptor given.
class Program {
public:
    Program(const std::string& script, int input, int output = -1, int errors = -1) {
        const fs::path dir = tempDir();
        prefsDir = dir / "prefs";
        outPath_ = dir / "stdout";
        errPath_ = dir / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input, 0);
        if (output >= 0)
            posix_spawn_file_actions_adddup2(&actions, output, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (errors >= 0)
            posix_spawn_file_actions_adddup2(&actions, errors, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string plugins = testsupport::netfetchBundle().string();
        std::vector<std::string> args = {XOPHOST_BINARY, "--plugins", plugins, "--prefs-dir",
                                         prefsDir.string()};
        if (!script.empty()) args.insert(args.end(), {"-c", script});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, XOPHOST_BINARY, &actions, nullptr, argv.data(), environ) != 0)
            ADD_FAILURE() << "cannot start " << XOPHOST_BINARY;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0) wait();
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    void signal(int number) { kill(pid_, number); }
    // Sends a signal and returns once the process has taken it: two signals
    // of one kind sent in a row would otherwise merge into one.  The kernel
    // lists what waits for delivery in /proc/PID/status.
    void signalAndWaitForDelivery(int number) {
        signal(number);
        const unsigned long bit = 1ul << (number - 1);
        while (pendingSignals() & bit) std::this_thread::yield();
    }
    // The raw wait status once the process has ended.
    int wait() {
        if (pid_ > 0 && waitpid(pid_, &status_, 0) == pid_) pid_ = -1;
        return status_;
    }
    std::string out() const { return readFile(outPath_); }
    unsigned long pendingSignals() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        unsigned long pending = 0;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
                pending |= std::stoul(line.substr(7), nullptr, 16);
        return pending;
    }
    std::string err() const { return readFile(errPath_); }
    fs::path prefsFile() const { return prefsDir / "netfetch64.prefs"; }

    fs::path prefsDir;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    fs::path outPath_, errPath_;
};

// A file with these bytes, open for reading, as a process's standard input.
int inputWith(const std::string& bytes) {
    const fs::path file = tempDir() / "stdin";
    testsupport::writeFile(file, bytes);
    return open(file.c_str(), O_RDONLY | O_CLOEXEC);
}

// A saved proxy shows that the session ended with the quit message: the
// plug-in hands its settings to the host only then.
const std::string kSaveSettings = "netfetch/S/PROX=\"http://127.0.0.1:9\" \"file:///dev/null\"";

TEST(Program, OutputToAClosedPipeDoesNotEndTheHost) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    close(pipeFds[0]);  // nobody will read what the host prints
    const int input = inputWith("");
    Program program("print \"to nobody\"\n" + kSaveSettings, input, pipeFds[1]);
    close(pipeFds[1]);
    const int status = program.wait();
    close(input);

    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_NE(readFile(program.prefsFile()).find("http://127.0.0.1:9"), std::string::npos);
}

// Telnet sends what its reader gives: the host's standard input (the
// statements typed next) must not be it.
TEST(Program, TelnetSendsNothingOfTheHostsInput) {
    int port = 0;
    const int listener = testsupport::listenOnLoopback(&port, 1);
    std::string received;
    std::thread peer([&] {
        const int client = accept(listener, nullptr, nullptr);
        timeval patience{20, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char chunk[4096];
        for (ssize_t n; (n = read(client, chunk, sizeof chunk)) > 0;)
            received.append(chunk, size_t(n));
        close(client);
    });
    const int input = inputWith("print \"typed next\"\n");
    Program program(
        "netfetch/TIME=1 " + quote("telnet://127.0.0.1:" + std::to_string(port)) + "\nprint V_Flag",
        input);
    const int status = program.wait();
    peer.join();
    close(listener);
    close(input);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program.err();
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
        [[maybe_unused]] ssize_t sent = write(client, start.data(), start.size());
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
    const int input = inputWith("");
    // /PROX="": directly, not through the proxy just saved.
    Program program(
        kSaveSettings + "\nnetfetch/PROX=\"\" " + quote(peer.url()) + "\nprint \"after\"", input);
    if (!peer.waitForRequest()) program.signal(SIGKILL);
    program.signal(SIGINT);
    const int status = program.wait();
    close(input);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(program.err().substr(0, program.err().find('\n')), "error 3033: the user aborted");
    EXPECT_NE(readFile(program.prefsFile()).find("http://127.0.0.1:9"), std::string::npos);
}

// Writes a line to the program's input and reads the line it prints back.
std::string roundTrip(int toProgram, int fromProgram, const std::string& line) {
    [[maybe_unused]] ssize_t n = write(toProgram, line.data(), line.size());
    std::string printed;
    char c;
    while (read(fromProgram, &c, 1) == 1 && c != '\n') printed += c;
    return printed;
}

// At the prompt, Ctrl-C aborts the running statement and the prompt takes
// the next one; a Ctrl-C while nothing runs stops nothing later, and a
// second one before anything has asked about the first ends the process.
TEST(Program, InterruptAtThePromptAbortsTheStatementAndTheSessionGoesOn) {
    StalledPeer peer;
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    Program program("", in[0], out[1]);
    close(in[0]);
    close(out[1]);

    EXPECT_EQ(roundTrip(in[1], out[0], "print 1\n"), "1");  // the handler is in place
    const std::string call = "netfetch " + quote(peer.url()) + "\n";
    [[maybe_unused]] ssize_t n = write(in[1], call.data(), call.size());
    if (!peer.waitForRequest()) program.signal(SIGKILL);
    program.signal(SIGINT);
    EXPECT_EQ(roundTrip(in[1], out[0], "print V_Flag\n"), "1");
    EXPECT_NE(program.err().find("error 3033: the user aborted"), std::string::npos);

    program.signalAndWaitForDelivery(SIGINT);  // at the idle prompt
    EXPECT_EQ(roundTrip(in[1], out[0], "print 2\n"), "2");
#ifdef __SANITIZE_THREAD__
    // The thread sanitizer takes SIGINT over and never carries out the
    // default action that the host's handler raises again: end the session
    // by closing its input instead.
    close(in[1]);
    const int status = program.wait();
    close(out[0]);
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
#else
    program.signalAndWaitForDelivery(SIGINT);
    program.signal(SIGINT);
    const int status = program.wait();
    close(in[1]);
    close(out[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
#endif
}

// With standard error on a terminal, a call that runs for more than a second
// shows one line of progress there, redrawn in place and cleared at the end;
// on anything else standard error sees none of it.
TEST(Program, ShowsProgressOnATerminalAndClearsIt) {
    const std::string script =
        "netfetch/TIME=2 " + quote(testsupport::server("FAULTS") + "/slow") + "\nprint V_Flag";
    {
        const int input = inputWith("");
        Program toFile(script, input);
        toFile.wait();
        close(input);
        EXPECT_EQ(toFile.out(), "1\n");
        EXPECT_EQ(toFile.err(), "");
    }

    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int side = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(side, 0);
    const int input = inputWith("");
    Program program(script, input, -1, side);
    close(side);
    std::string shown;
    char chunk[4096];
    for (ssize_t n; (n = read(terminal, chunk, sizeof chunk)) > 0;) shown.append(chunk, size_t(n));
    program.wait();  // the terminal's reads end (EIO) once the program has gone
    close(terminal);
    close(input);

    EXPECT_EQ(program.out(), "1\n");
    const size_t first = shown.find("\r\x1b[Kreceived ");
    ASSERT_NE(first, std::string::npos) << shown;
    EXPECT_NE(shown.find(" of 2.9 KiB ("), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << "the line is cleared at the end";
}

}  // namespace
