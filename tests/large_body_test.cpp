// Bodies large enough to take the large-memory paths: the result buffer
// faulted in window by window ahead of the writer, and the host's copy into
// the variable.  Every byte must arrive at its place.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include <unistd.h>

#include "tests/support/support.h"

namespace fs = std::filesystem;
using testsupport::netfetchOptions;
using testsupport::quote;
using testsupport::server;

namespace {

// Bytes that differ from place to place, NULs among them, so that a chunk
// stored at a wrong offset or lost at a window's edge shows.
std::string patternedBytes(size_t n) {
    std::string bytes(n, '\0');
    std::mt19937_64 random(n);
    for (size_t i = 0; i < n; i += sizeof(uint64_t)) {
        const uint64_t word = random() & 0xffffffff00ffffffULL;  // a NUL in every word
        std::memcpy(bytes.data() + i, &word, std::min(sizeof word, n - i));
    }
    return bytes;
}

// A file in nginx's folder, removed when the test ends.
class ServedFile {
public:
    ServedFile(const std::string& name, const std::string& bytes)
        : path_(fs::path(server("NGINX_ROOT")) / name) {
        testsupport::writeFile(path_, bytes);
    }
    ~ServedFile() { fs::remove(path_); }
    std::string url() const { return server("NGINX") + "/" + path_.filename().string(); }

private:
    fs::path path_;
};

}  // namespace

TEST(LargeBody, ArrivesWholeInSGetHttpAndInANamedVariable) {
    // Several 16 MiB windows and a part of one more.
    const std::string bytes = patternedBytes((size_t{80} << 20) + 12345);
    const ServedFile file("large-body-" + std::to_string(::getpid()) + ".bin", bytes);
    xophost::Host host(netfetchOptions());

    const xophost::Outcome out =
        host.run("netfetch " + quote(file.url()) + "\nString body = \"\"\nnetfetch " +
                 quote(file.url()) + ", body\nprint V_Flag, strlen(S_getHttp), strlen(body)");

    ASSERT_EQ(out.code, 0) << out.error;
    EXPECT_EQ(out.output,
              "0 " + std::to_string(bytes.size()) + " " + std::to_string(bytes.size()) + "\n");
    // Compared as a whole, not printed: a mismatch would print 80 MiB.
    EXPECT_TRUE(host.stringVar("S_getHttp") == bytes);
    EXPECT_TRUE(host.stringVar("body") == bytes);
}
