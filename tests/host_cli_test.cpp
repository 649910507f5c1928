// The xophost program as a user runs it: -c, FILE, the prompt, options,
// exit status and error output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::tempDir;
using testsupport::writeFile;

struct CliRun {
    int status;  // the exit code; -1 when the program did not exit by itself
    std::string out;
    std::string err;
};

// Runs xophost with these arguments (and this standard input), with the
// record plug-in and a preferences folder of the test's own by default.
CliRun xophost(std::vector<std::string> args, const std::string& input = "", bool defaults = true) {
    fs::path dir = tempDir();
    writeFile(dir / "stdin", input);
    std::vector<std::string> command = {XOPHOST_BINARY};
    if (defaults)
        command.insert(command.end(), {"--plugins", testsupport::testPluginBundle().string(),
                                       "--prefs-dir", (dir / "prefs").string()});
    command.insert(command.end(), args.begin(), args.end());
    testsupport::ExitStatus status;
    {
        const testsupport::Stream in = testsupport::openToRead(dir / "stdin");
        const testsupport::Stream out = testsupport::openToWrite(dir / "stdout");
        const testsupport::Stream err = testsupport::openToWrite(dir / "stderr");
        status = testsupport::ChildProcess(command, in, out, err).wait();
    }
    return {status.exited ? status.code : -1, readFile(dir / "stdout"), readFile(dir / "stderr")};
}

TEST(Cli, RunsStatementsGivenWithC) {
    CliRun r = xophost({"-c", "String s = \"a\\tb\"; print s, 1+1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a\tb 2\n");
    EXPECT_EQ(r.err, "");
}

TEST(Cli, AnErrorStopsTheScriptAndSetsTheExitStatus) {
    CliRun r = xophost({"-c", "print 1\nprint nope\nprint 2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.err,
              "error 3004: unknown name: nope\n"
              "line 2: print nope\n"
              "              ^\n");
}

TEST(Cli, PluginErrorsShowThePluginsText) {
    CliRun r = xophost({"-c", "netfetch \"fail:1\""});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "error 10001: First error of the record plug-in.");
}

TEST(Cli, RunsAFile) {
    fs::path script = tempDir() / "script.txt";
    writeFile(script, "// a script\nVariable n = 2\r\nprint n * 3\n");
    CliRun r = xophost({script.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "6\n");
    CliRun missing = xophost({(tempDir() / "absent.txt").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
}

TEST(Cli, ThePromptReadsLinesAndGoesOnAfterErrors) {
    CliRun r = xophost({}, "Variable n = 1\nprint nope\nprint n + 1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "2\n");
    EXPECT_NE(r.err.find("error 3004: unknown name: nope"), std::string::npos) << r.err;
}

TEST(Cli, ThreadsPrintTheirOutputInThreadOrder) {
    CliRun r = xophost({"--threads", "3", "-c", "Variable n\nn = n + 1\nprint n\nprint n + 1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n2\n1\n2\n1\n2\n");
    CliRun bad = xophost({"--threads", "2", "-c", "print nope"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("thread 1:\nerror 3004"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("thread 2:\nerror 3004"), std::string::npos) << bad.err;
}

TEST(Cli, OptionsReachThePlugin) {
    CliRun r = xophost({"--host-version", "650", "-c", "netfetch \"u\"; print S_error"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("igorVersion=650 "), std::string::npos) << r.out;
}

TEST(Cli, TheEndOfAScriptSavesPreferences) {
    CliRun r = xophost({"-c", "netfetch/S \"saved\""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(tempDir() / "prefs" / "recordplugin.prefs"), "saved");
    CliRun next = xophost({"-c", "netfetch \"u\"; print S_error"});
    EXPECT_NE(next.out.find("prefs=\"saved\""), std::string::npos) << next.out;
}

TEST(Cli, LoadErrorsAreReported) {
    CliRun r = xophost({"--plugins", TEST_PLUGINS_DIR, "-c", "print 1"}, "", false);
    EXPECT_EQ(r.out, "1\n");
    EXPECT_NE(r.err.find("xophost: broken_no_main: "), std::string::npos) << r.err;
}

TEST(Cli, TheDefaultPluginFolderHoldsNetfetch) {
    CliRun r = xophost({"--prefs-dir", (tempDir() / "prefs").string(), "-c", "print 1"}, "", false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");  // netfetch64 loaded, and nothing else competed for its name
}

// Versions are read from the bundles' Info.plist; nothing is loaded, so a
// folder that is no module still shows, as giving no version.
TEST(Cli, VersionNamesTheHostAndEachPlugin) {
    const std::string host = std::string("xophost ") + PROJECT_VERSION + "\n";
    CliRun built = xophost({"--version"}, "", false);
    EXPECT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(built.out, host + "netfetch64 " + PROJECT_VERSION + "\n");

    fs::path dir = tempDir();
    fs::create_directories(dir / "bare.xop");
    CliRun bare = xophost({"--plugins", dir.string(), "--version"}, "", false);
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_EQ(bare.out, host + "bare (no version given)\n");
    EXPECT_EQ(bare.err, "");
}

TEST(Cli, HelpAndBadArguments) {
    CliRun help = xophost({"--help"}, "", false);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--threads N"), std::string::npos);
    EXPECT_NE(help.out.find("thread 1"), std::string::npos);
    for (std::vector<std::string> bad :
         {std::vector<std::string>{"--threads", "0", "-c", "print 1"},
          {"--threads"},
          {"--host-version", "x"},
          {"--frob"},
          {"-c", "print 1", "file"}}) {
        CliRun r = xophost(bad, "", false);
        EXPECT_EQ(r.status, 2) << bad[0];
        EXPECT_NE(r.err.find("xophost: "), std::string::npos);
    }
}

}  // namespace
