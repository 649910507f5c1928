// The xophost program with the real plug-in, as a process: what it does with
// signals and with its standard input while transfers run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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
    Program(const std::string& script, int input, int output = -1) {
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
    // The raw wait status once the process has ended.
    int wait() {
        if (pid_ > 0 && waitpid(pid_, &status_, 0) == pid_) pid_ = -1;
        return status_;
    }
    std::string out() const { return readFile(outPath_); }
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

}  // namespace
