// The saved settings across xophost sessions, as processes: a session
// writes back only what it changed, says so when it cannot write, and a
// preferences file that is no file (a FIFO, a device, a folder) is refused
// with a warning instead of hanging the host or filling its memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::Stream;

std::string saveProxy(int port) {
    return "netfetch/S/PROX=\"http://127.0.0.1:" + std::to_string(port) + "\" \"file:///dev/null\"";
}

std::string proxyText(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// One xophost session with the netfetch plug-in and the preferences folder
// given; its output and errors go to files of its own.
class Session {
public:
    Session(const fs::path& prefsDir, const std::vector<std::string>& extra, const Stream& input)
        : dir_(testsupport::tempDir() / ("session-" + std::to_string(count_++))) {
        fs::create_directories(dir_);
        const Stream out = testsupport::openToWrite(dir_ / "stdout");
        const Stream err = testsupport::openToWrite(dir_ / "stderr");
        std::vector<std::string> args = {XOPHOST_BINARY, "--plugins",
                                         testsupport::netfetchBundle().string(), "--prefs-dir",
                                         prefsDir.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        child_.emplace(args, input, out, err);
    }

    // The exit status, or a failure and a killed child when it has not
    // ended within 20 s (a host hanging on its preferences).
    testsupport::ExitStatus waitBounded() {
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 200 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!done) {
                ADD_FAILURE() << "the host did not end";
                child_->kill();
            }
        });
        const testsupport::ExitStatus status = child_->wait();
        done = true;
        watchdog.join();
        return status;
    }

    std::string out() const { return readFile(dir_ / "stdout"); }
    std::string err() const { return readFile(dir_ / "stderr"); }

private:
    static inline int count_ = 0;
    fs::path dir_;
    std::optional<testsupport::ChildProcess> child_;
};

// Runs statements in a session of its own to the end.
struct Ran {
    testsupport::ExitStatus status;
    std::string out, err;
};
Ran runScript(const fs::path& prefsDir, const std::string& script) {
    const fs::path empty = testsupport::tempDir() / "empty-input";
    testsupport::writeFile(empty, "");
    const Stream none = testsupport::openToRead(empty);
    Session session(prefsDir, {"-c", script}, none);
    const testsupport::ExitStatus status = session.waitBounded();
    return {status, session.out(), session.err()};
}

// Session A, which saves nothing, runs while session B saves a proxy: A's
// quit must not put back the settings it loaded at its start.
TEST(SavedSettings, ASessionThatChangedNothingWritesNothingBack) {
    const fs::path prefs = testsupport::tempDir() / "prefs";
    ASSERT_EQ(runScript(prefs, saveProxy(7001)).status.code, 0);

    testsupport::Pipe input = testsupport::makePipe();
    testsupport::Pipe output = testsupport::makePipe();
    std::optional<testsupport::ChildProcess> a;
    {
        const Stream err = testsupport::openToWrite(testsupport::tempDir() / "a-stderr");
        a.emplace(std::vector<std::string>{XOPHOST_BINARY, "--plugins",
                                           testsupport::netfetchBundle().string(), "--prefs-dir",
                                           prefs.string()},
                  input.readEnd, output.writeEnd, err);
    }
    input.readEnd.close();
    output.writeEnd.close();
    // A has loaded its settings once it answers; a call without /S changes none.
    ASSERT_TRUE(input.writeEnd.write("netfetch \"file:///dev/null\"\nprint 17\n"));
    ASSERT_EQ(output.readEnd.readLine(), "17");

    ASSERT_EQ(runScript(prefs, saveProxy(7002)).status.code, 0);
    input.writeEnd.close();  // A quits
    EXPECT_TRUE(a->wait().exited);

    const std::string saved = readFile(prefs / "netfetch64.prefs");
    EXPECT_NE(saved.find(proxyText(7002)), std::string::npos) << "B's save was lost";
    EXPECT_EQ(saved.find(proxyText(7001)), std::string::npos);
    // And a session that saves writes what it saved.
    ASSERT_EQ(runScript(prefs, saveProxy(7003)).status.code, 0);
    EXPECT_NE(readFile(prefs / "netfetch64.prefs").find(proxyText(7003)), std::string::npos);
}

// A folder that cannot be made (its place is a file): the save at quit is
// lost, and the user is told which file it was meant for.
TEST(SavedSettings, AQuitThatCannotWriteWarnsNamingTheFile) {
    const fs::path notAFolder = testsupport::tempDir() / "plain-file";
    testsupport::writeFile(notAFolder, "in the way");
    const Ran ran = runScript(notAFolder, saveProxy(7004) + "\nprint V_Flag");
    EXPECT_TRUE(ran.status.exited && ran.status.code == 0) << ran.status << ran.err;
    EXPECT_EQ(ran.out, "0\n");
    EXPECT_NE(ran.err.find("xophost: the preferences could not be written to " +
                           (notAFolder / "netfetch64.prefs").string()),
              std::string::npos)
        << ran.err;
    // Nothing to save, nothing to warn of.
    const Ran quiet = runScript(notAFolder, "netfetch \"file:///dev/null\"");
    EXPECT_EQ(quiet.err, "");
}

// What stands where the preferences file should be and is no file: the
// host starts at once, warns naming it, loads nothing, and runs the script.
TEST(SavedSettings, APreferencesFileThatIsNoFileIsRefused) {
    int run = 0;
    for (const testsupport::NotAFile& c : testsupport::notAFileCases()) {
        SCOPED_TRACE(c.what);
        const fs::path prefs = testsupport::tempDir() / ("prefs-" + std::to_string(run++));
        fs::create_directories(prefs);
        const fs::path file = prefs / "netfetch64.prefs";
        c.make(file);
        const auto started = std::chrono::steady_clock::now();
        const Ran ran = runScript(prefs, "netfetch \"file:///dev/null\"\nprint V_Flag");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_TRUE(ran.status.exited && ran.status.code == 0) << ran.status << ran.err;
        EXPECT_EQ(ran.out, "0\n");
        EXPECT_NE(ran.err.find("xophost: " + file.string() +
                               " is not a regular file; its settings are not loaded"),
                  std::string::npos)
            << ran.err;
    }
}

}  // namespace
