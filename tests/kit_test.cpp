// The plug-in's side of the host interface, driven through a fake service
// table: start-up checks, strings from handles, path conversion and files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/environment.h"
#include "tests/support/fake_host.h"
#include "tests/support/support.h"
#include "xopsupport/xop_support.h"

namespace {

using testsupport::FakeHost;
namespace fs = std::filesystem;

using testsupport::readFile;
using testsupport::tempDir;
using testsupport::writeFile;

// The kit's functions take no host argument, so XOPInit has to point them at this fake before a
// test calls them. Each test gets a fixture, and so a fake host, of its own.
class Kit : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // table that was not accepted.
    void SetUp() override { ASSERT_TRUE(XOPInit(&host.record)); }
    FakeHost host;
};

// One field is spoiled at a time and put back before the next, so each refusal has a single cause.
// The null table comes last and needs no restoring.
TEST(KitInit, RefusesARecordOrTableTooOldOrTooSmall) {
    FakeHost host;
    EXPECT_FALSE(XOPInit(nullptr));

    host.record.size = sizeof(XopRecord) - 1;
    EXPECT_FALSE(XOPInit(&host.record));
    host.record.size = sizeof(XopRecord);

    // One pointer less than the version 1 size means the last version 1 service is cut off, which
    // makes the table unusable.
    host.services.size = XOP_SERVICES_V1_SIZE - sizeof(void*);
    EXPECT_FALSE(XOPInit(&host.record));
    host.services.size = sizeof(XopServices);

    host.services.version = 0;
    EXPECT_FALSE(XOPInit(&host.record));
    host.services.version = XOP_SERVICES_VERSION;

    host.record.services = nullptr;
    EXPECT_FALSE(XOPInit(&host.record));
}

TEST(KitInit, AcceptsANewerLargerTable) {
    FakeHost host;
    // Only the stated size grows; the table in memory does not, so XOPInit must not read beyond
    // the XopServices it knows.
    host.services.size = sizeof(XopServices) + 64;
    host.services.version = XOP_SERVICES_VERSION + 1;
    EXPECT_TRUE(XOPInit(&host.record));
}

// The abort and progress services came with version 2.  A version 1 table,
// or one whose host left them out, means no abort and nowhere to report:
// the plug-in loads and calls nothing that is not there.
namespace abortcheck {
// Services are plain function pointers with no context argument, so what they record has to live
// in namespace-scope variables.
int32_t asked = 0;
int64_t reported[4] = {};
int32_t abortRequested() {
    ++asked;
    // A distinctive nonzero value shows that AbortRequested hands the service's answer on
    // unchanged.
    return 3033;
}
void reportProgress(int64_t received, int64_t receiveTotal, int64_t sent, int64_t sendTotal) {
    reported[0] = received, reported[1] = receiveTotal, reported[2] = sent, reported[3] = sendTotal;
}
}  // namespace abortcheck

TEST(KitInit, AbortAndProgressServicesAreUsedOnlyWhereTheTableHasThem) {
    FakeHost host;
    host.services.abortRequested = abortcheck::abortRequested;
    host.services.reportProgress = abortcheck::reportProgress;
    ASSERT_TRUE(XOPInit(&host.record));
    EXPECT_EQ(AbortRequested(), 3033);
    ReportProgress(1, 2, 3, 4);
    EXPECT_EQ(abortcheck::reported[3], 4);

    // Both function pointers are still set, so only the version and size can tell the kit not to
    // use them.
    host.services.version = 1;
    host.services.size = XOP_SERVICES_V1_SIZE;
    ASSERT_TRUE(XOPInit(&host.record));
    EXPECT_EQ(AbortRequested(), 0);
    ReportProgress(5, 6, 7, 8);

    // A version 2 table that ends after abortRequested has it, but not what follows.
    host.services.version = 2;
    // The stated size ends exactly where reportProgress begins: abortRequested lies wholly inside
    // the table, the next field wholly outside.
    host.services.size = offsetof(XopServices, reportProgress);
    ASSERT_TRUE(XOPInit(&host.record));
    EXPECT_EQ(AbortRequested(), 3033);
    ReportProgress(5, 6, 7, 8);

    host.services.version = XOP_SERVICES_VERSION;
    host.services.size = sizeof(XopServices);
    // Now version and size promise both services but the pointers are null, so each pointer needs
    // its own check before a call.
    host.services.abortRequested = nullptr;
    host.services.reportProgress = nullptr;
    ASSERT_TRUE(XOPInit(&host.record));
    EXPECT_EQ(AbortRequested(), 0);
    ReportProgress(5, 6, 7, 8);
    // Of the four AbortRequested calls only the first and third reached the service. Of the four
    // reports only the first did, so reported[0] is still 1 and not 5.
    EXPECT_EQ(abortcheck::asked, 2);
    EXPECT_EQ(abortcheck::reported[0], 1);
}

TEST_F(Kit, InitRecordsVersionAndMainThread) {
    host.record.igorVersion = 812;
    // SetUp has already called XOPInit; a second call is allowed and takes over the record's new
    // version.
    ASSERT_TRUE(XOPInit(&host.record));
    EXPECT_EQ(igorVersion, 812);
    EXPECT_NE(RunningInMainThread(), 0);
    int onWorker = -1;
    // The main thread is the one that called XOPInit, so a new thread must get 0. The start value
    // -1 would show a worker that never answered.
    std::thread([&] { onWorker = RunningInMainThread(); }).join();
    EXPECT_EQ(onWorker, 0);
}

TEST_F(Kit, MessageResultAndEntryGoThroughTheRecord) {
    // The message is set after XOPInit ran, so the kit has to read the record itself, not a copy
    // made at start-up.
    host.record.message = 12;
    EXPECT_EQ(GetXOPMessage(), 12);
    SetXOPResult(-5);
    EXPECT_EQ(host.record.result, -5);
    // A lambda without captures converts to the plain function pointer that the record holds.
    XopEntryFunc entry = [] {};
    SetXOPEntry(entry);
    EXPECT_EQ(host.record.entry, entry);
}

TEST_F(Kit, MemErrorKeepsTheSignOfTheTablesCode) {
    Handle h = NewHandle(4);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MemError(), 0);
    // The limit is lowered after the handle exists, so only the resize to 1001 fails. The handle
    // keeps its 4 bytes and is still the caller's to dispose.
    host.memoryLimit = 1000;
    SetHandleSize(h, 1001);
    EXPECT_EQ(MemError(), -108);
    EXPECT_EQ(GetHandleSize(h), 4u);
    DisposeHandle(h);
    EXPECT_EQ(host.liveHandles(), 0);
}

// maxChars does not count the terminator, so the buffer needs maxChars + 1 bytes. `copied` is the
// text expected before the terminator; with STR_TOO_LONG that is the part that fitted, not an
// empty string.
struct CStringCase {
    const char* name;
    std::string bytes;
    int maxChars;
    int code;
    std::string copied;
};

TEST_F(Kit, GetCStringFromHandle) {
    const std::string longest(511, 'x');
    const CStringCase cases[] = {
        {"empty", "", 511, 0, ""},
        {"short", "abc", 511, 0, "abc"},
        {"exactly the limit", longest, 511, 0, longest},
        {"one over the limit", longest + "y", 511, STR_TOO_LONG, longest},
        {"cut at a small limit", "abcdef", 3, STR_TOO_LONG, "abc"},
        {"zero limit", "a", 0, STR_TOO_LONG, ""},
        {"NUL inside is copied", std::string("a\0b", 3), 511, 0, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h = host.makeHandle(c.bytes);
        char buffer[600];
        // The filler makes a stray write visible. At the limit of 511 the terminator sits at index
        // 511 and index 512 must still be '#', which is why the buffer is larger than 512.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(GetCStringFromHandle(h, buffer, c.maxChars), c.code);
        // The comparison goes by length because a NUL inside the text would end a C string
        // comparison early.
        EXPECT_EQ(std::string(buffer, c.copied.size()), c.copied);
        EXPECT_EQ(buffer[c.copied.size()], '\0');
        EXPECT_EQ(buffer[c.copied.size() + 1], '#') << "wrote past the terminator";
        DisposeHandle(h);
    }
    // The buffer starts non-empty to show that a null handle clears it instead of leaving old text
    // for the caller to use.
    char buffer[8] = "zzz";
    EXPECT_EQ(GetCStringFromHandle(nullptr, buffer, 7), NULL_HANDLE_ERR);
    EXPECT_STREQ(buffer, "");
}

struct PathCase {
    std::string in;
    int code;
    std::string out;
};

TEST_F(Kit, GetNativePath) {
    // A path is colon syntax when it has a colon and is not already native. A leading colon makes
    // it relative, a doubled colon goes up one folder, and a trailing one is dropped. Outside
    // Windows a "/" inside a name becomes ":", so "Disk:a/b:c" gives "/Disk/a:b/c". The limit
    // applies to the result: 508 letters and ":x" make 510 bytes, which grow to 511 and pass,
    // while one letter more gives 512 and fails.
    const PathCase cases[] = {
        {"plain.txt", 0, "plain.txt"},
        {"dir/file", 0, "dir/file"},
        {"", 0, ""},
        {"/" + std::string(510, 'p'), 0, "/" + std::string(510, 'p')},
        {"/" + std::string(511, 'p'), PATH_TOO_LONG, ""},
        // Conversion adds a byte (a leading "/", on Windows a "\\" after the
        // drive): 511 bytes in, 512 out.
        {std::string(509, 'p') + ":x", PATH_TOO_LONG, ""},
#ifdef _WIN32
        // Native: a drive and a separator, a leading separator, or no colon.
        {"C:\\tmp\\a b\\c.txt", 0, "C:\\tmp\\a b\\c.txt"},
        {"C:/data/x", 0, "C:/data/x"},
        {"\\\\server\\share\\f", 0, "\\\\server\\share\\f"},
        {"dir\\file", 0, "dir\\file"},
        {"C:folder:file", 0, "C:\\folder\\file"},
        {"C:folder:", 0, "C:\\folder"},
        {"C:", 0, "C:\\"},
        {":folder:file", 0, "folder\\file"},
        {"::up:file", 0, "..\\up\\file"},
        {"C:a::b", 0, "C:\\a\\..\\b"},
        // Windows names cannot hold "/": it stays a separator.
        {"C:a/b:c", 0, "C:\\a/b\\c"},
        {std::string(508, 'p') + ":x", 0, std::string(508, 'p') + ":\\x"},
#else
        {"/tmp/a b/c.txt", 0, "/tmp/a b/c.txt"},
        {"/with:colon", 0, "/with:colon"},
        {"Disk:folder:file", 0, "/Disk/folder/file"},
        {"Disk:folder:", 0, "/Disk/folder"},
        {"Disk:", 0, "/Disk"},
        {":folder:file", 0, "folder/file"},
        {"::up:file", 0, "../up/file"},
        {"Disk:a::b", 0, "/Disk/a/../b"},
        {"Disk:a/b:c", 0, "/Disk/a:b/c"},
        {std::string(508, 'p') + ":x", 0, "/" + std::string(508, 'p') + "/x"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The start text makes sure that an empty path really writes an empty result. After a
        // failure the contents of `out` are not checked.
        char out[MAX_PATH_LEN + 1] = "untouched";
        ASSERT_EQ(GetNativePath(c.in.c_str(), out), c.code);
        if (c.code == 0) {
            EXPECT_EQ(std::string(out), c.out);
        }
    }
}

TEST_F(Kit, GetNativePathMayConvertInPlace) {
#ifdef _WIN32
    char path[MAX_PATH_LEN + 1] = "C:folder:file";
    ASSERT_EQ(GetNativePath(path, path), 0);
    EXPECT_STREQ(path, "C:\\folder\\file");
#else
    // The result is one byte longer than the input, 17 against 16, so writing straight over the
    // source would destroy characters not yet read.
    char path[MAX_PATH_LEN + 1] = "Disk:folder:file";
    ASSERT_EQ(GetNativePath(path, path), 0);
    EXPECT_STREQ(path, "/Disk/folder/file");
#endif
}

TEST_F(Kit, OpenFileReadsWritesAndRefuses) {
    const fs::path dir = tempDir();
    const auto existing = dir / "existing.bin";
    // The 11 bytes include a NUL, so the count read back shows that the file is not handled as C
    // text.
    writeFile(existing, std::string("old\0content", 11));

    FILE* file = nullptr;
    // Mode 0 opens for reading and mode 1 for writing.
    ASSERT_EQ(XOPOpenFile(existing.string().c_str(), 0, &file), 0);
    char bytes[32] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file), 11u);
    EXPECT_EQ(XOPCloseFile(file), 0);

    // Writing empties an existing file.
    ASSERT_EQ(XOPOpenFile(existing.string().c_str(), 1, &file), 0);
    std::fputs("new", file);
    EXPECT_EQ(XOPCloseFile(file), 0);
    EXPECT_EQ(readFile(existing), "new");

    ASSERT_EQ(XOPOpenFile((dir / "created").string().c_str(), 1, &file), 0);
    EXPECT_EQ(XOPCloseFile(file), 0);
    EXPECT_TRUE(fs::exists(dir / "created"));

    // The folder case needs care: on Linux fopen opens a directory for reading without an error,
    // so a successful fopen alone does not prove there is a file. Paths that are too long get a
    // code of their own in either mode.
    const struct {
        std::string path;
        int mode;
        int code;
    } refused[] = {
        {(dir / "missing").string(), 0, FILE_OPEN_ERROR},
        {(dir / "no-folder" / "x").string(), 1, FILE_OPEN_ERROR},
        {dir.string(), 0, FILE_OPEN_ERROR},
        {existing.string(), 2, FILE_OPEN_ERROR},
        {"/" + std::string(600, 'p'), 0, PATH_TOO_LONG},
        {"Disk:" + std::string(600, 'p'), 1, PATH_TOO_LONG},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.path.substr(0, 80));
        // A non-null start value shows that each failed call sets the stream to null, so a caller
        // cannot go on with an old one.
        file = reinterpret_cast<FILE*>(&file);
        EXPECT_EQ(XOPOpenFile(r.path.c_str(), r.mode, &file), r.code);
        EXPECT_EQ(file, nullptr);
    }
    EXPECT_EQ(readFile(existing), "new") << "a refused mode must not empty the file";
}

// The path is native already, as GetNativePath made it: converted once more,
// the relative "var:a:b.out" would be read as colon syntax, "/var/a/b.out".
TEST_F(Kit, OpenFileTakesItsPathAsNative) {
    const fs::path dir = tempDir();
    // The native path is relative, so the file is created in the current folder, which has to be
    // the temporary one for the check at the end to find it.
    const testsupport::ScopedCurrentFolder here(dir);
    char native[MAX_PATH_LEN + 1];
    ASSERT_EQ(GetNativePath(":var/a/b.out", native), 0);
    ASSERT_STREQ(native, "var:a:b.out");
    FILE* file = nullptr;
    ASSERT_EQ(XOPOpenFile(native, 1, &file), 0);
    EXPECT_EQ(XOPCloseFile(file), 0);
    EXPECT_TRUE(fs::exists(dir / "var:a:b.out"));
}

TEST_F(Kit, NumberOfBytesKeepsThePosition) {
    const auto path = tempDir() / "sized";
    writeFile(path, std::string(1000, 'z'));
    FILE* file = nullptr;
    ASSERT_EQ(XOPOpenFile(path.string().c_str(), 0, &file), 0);
    // A position that is neither start nor end shows that measuring the file puts the stream back
    // where it was.
    ASSERT_EQ(std::fseek(file, 123, SEEK_SET), 0);
    uint64_t size64 = 0;
    EXPECT_EQ(XOPNumberOfBytesInFile64(file, &size64), 0);
    EXPECT_EQ(size64, 1000u);
    EXPECT_EQ(std::ftell(file), 123);
    EXPECT_EQ(XOPCloseFile(file), 0);
}

TEST_F(Kit, NumberOfBytesOfAFileOverFourGiB) {
    const auto path = tempDir() / "sparse";
    // This is 4294967301; cut to 32 bits it would read as 5, so a narrowed size cannot pass.
    const uint64_t size = (uint64_t{1} << 32) + 5;
    {
        FILE* out = std::fopen(path.string().c_str(), "wb");
        ASSERT_NE(out, nullptr);
        // Seeking to the last position and writing one byte gives the full length without writing
        // the 4 GiB before it; file systems that support holes store almost nothing. fseeko is
        // used because long may have only 32 bits.
        ASSERT_EQ(fseeko(out, static_cast<off_t>(size - 1), SEEK_SET), 0);
        std::fputc('!', out);
        // Closing flushes the byte that sets the length, so it must succeed before the file is
        // opened again and measured.
        ASSERT_EQ(std::fclose(out), 0);
    }
    FILE* file = nullptr;
    ASSERT_EQ(XOPOpenFile(path.string().c_str(), 0, &file), 0);
    uint64_t size64 = 0;
    EXPECT_EQ(XOPNumberOfBytesInFile64(file, &size64), 0);
    EXPECT_EQ(size64, size);
    EXPECT_EQ(ftello(file), 0);
    EXPECT_EQ(XOPCloseFile(file), 0);
}

TEST_F(Kit, FileOperationsOnNoStream) {
    uint64_t size64 = 0;
    // A null stream is answered with an error code, and each function has its own.
    EXPECT_EQ(XOPNumberOfBytesInFile64(nullptr, &size64), FILE_EOF_ERROR);
    EXPECT_EQ(XOPCloseFile(nullptr), FILE_CLOSE_ERROR);
}

}  // namespace
