// The known_hosts reader on its own: what ssh would match for ports the
// run's sshd cannot listen on (22), hashing, and lines ssh skips.
#include "operation/ssh/known_hosts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_names.h"

namespace {

using knownhosts::Verdict;

// An ed25519 key blob and its base64, and a second one.
const std::string kKey = "AAAAC3NzaC1lZDI1NTE5AAAAIIibgOk9m3BVnoc+V7QSsmRyTDCcexvL/lcBMX8TTj97";
// Both keys are used on ssh-ed25519 lines, so telling them apart rests on the key bytes and not on
// the type.
const std::string kOther = "AAAAC3NzaC1lZDI1NTE5AAAAIOD7DqHuVvh4lc2e5BjC1cwBZ8V3+oN5p5pfyzQ2GLUz";

// Turns the base64 of a known_hosts line into the raw bytes that check() is given. The function
// returns a value, so a bad decode can only be an EXPECT: it fails the test but lets it run on
// with whatever was decoded.
std::string blob(const std::string& base64) {
    std::string bytes;
    EXPECT_TRUE(knownhosts::decodeBase64(base64, bytes));
    return bytes;
}

struct NameCase {
    const char* name;
    // A std::string, unlike its neighbours, so that the test can build the line with +.
    std::string hosts;  // the host field
    const char* host;
    int port;
    bool names;
};

class KnownHostsNames : public testing::TestWithParam<NameCase> {};

// Each host field is made into a whole line and goes through parse() first, so a case covers
// reading the field as well as matching it.
TEST_P(KnownHostsNames, AsSshLooksTheHostUp) {
    const NameCase& c = GetParam();
    const auto entries = knownhosts::parse(c.hosts + " ssh-ed25519 " + kKey + " comment\n");
    // Guards entries[0] below. It holds for the bad hash too: parse() keeps that line, which then
    // names no host.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(knownhosts::names(entries[0], c.host, c.port), c.names);
}

// names() judges one line strictly by port, so a portless example.org does not name port 2222.
// Falling back to portless lines is left to check() and keyTypes(), which see all the entries.
INSTANTIATE_TEST_SUITE_P(
    Patterns, KnownHostsNames,
    testing::Values(
        NameCase{"portless on 22", "example.org", "example.org", 22, true},
        NameCase{"portless elsewhere", "example.org", "example.org", 2222, false},
        NameCase{"bracketed on its port", "[example.org]:2222", "example.org", 2222, true},
        NameCase{"bracketed on another", "[example.org]:2222", "example.org", 2223, false},
        NameCase{"bracketed 22 is not how ssh writes it", "[example.org]:22", "example.org", 22,
                 false},
        NameCase{"letter case", "EXAMPLE.org", "example.ORG", 22, true},
        NameCase{"list", "a.example,example.org,10.0.0.1", "10.0.0.1", 22, true},
        NameCase{"wildcards", "*.example.org,host?.test", "host1.test", 22, true},
        NameCase{"star spans dots", "*.org", "a.b.example.org", 22, true},
        // A star matches an empty run too, at the end as anywhere else.
        NameCase{"trailing star, nothing after the name", "example.org*", "example.org", 22, true},
        NameCase{"stars around the whole name", "**example.org**", "example.org", 22, true},
        NameCase{"star alone", "*", "example.org", 22, true},
        NameCase{"trailing star is no wildcard for the rest", "example.org*", "example.com", 22,
                 false},
        NameCase{"negation wins", "*.example.org,!bad.example.org", "bad.example.org", 22, false},
        NameCase{"negation alone names nothing", "!bad.example.org", "good.example.org", 22, false},
        // ssh-keygen -H of "example.org" and of "[127.0.0.1]:2222".
        NameCase{"hashed", "|1|jFGJd/KWoQ0GdZgguUYWqpk6kw8=|MxD48HdRvcPH9QDAH0sDG1YBelk=",
                 "example.org", 22, true},
        NameCase{"hashed bracketed", "|1|BV+HVGxh5d2Am/RG99eTo3bYdj8=|BV0OG2odx2MCOHSxgXJB8dsuptU=",
                 "127.0.0.1", 2222, true},
        NameCase{"hashed other host",
                 "|1|jFGJd/KWoQ0GdZgguUYWqpk6kw8=|MxD48HdRvcPH9QDAH0sDG1YBelk=", "example.com", 22,
                 false},
        NameCase{"bad hash", "|1|jFGJd/KWoQ0GdZgguUYWqpk6kw8=|!!", "example.org", 22, false}),
    testsupport::CaseName());

TEST(KnownHostsCheck, RevokedChangedUnknownAndKnown) {
    const std::string text =
        "# a comment\n\n"
        "@revoked example.org ssh-ed25519 " +
        kOther +
        "\n"
        "example.org ssh-ed25519 " +
        kKey +
        "\n"
        "@cert-authority *.org ssh-ed25519 " +
        kOther +
        "\n"
        "[example.org]:2222 ssh-ed25519 " +
        kOther + "\r\n";
    const auto entries = knownhosts::parse(text);
    // The comment and the blank line give no entry, while the @revoked and @cert-authority lines
    // each give one beside the two plain lines.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(knownhosts::check(entries, "example.org", 22, blob(kKey)), Verdict::Known);
    EXPECT_EQ(knownhosts::check(entries, "example.org", 22, blob(kOther)), Verdict::Revoked);
    // The bracketed line names this port and holds the other key, so the portless line with the
    // matching key is not consulted.
    EXPECT_EQ(knownhosts::check(entries, "example.org", 2222, blob(kKey)), Verdict::Changed);
    // A key revoked for the host is revoked on every port, also where a line
    // with the port holds it.
    EXPECT_EQ(knownhosts::check(entries, "example.org", 2222, blob(kOther)), Verdict::Revoked);
    // Only the @cert-authority line's *.org matches here. It holds this very key, yet that does
    // not make it a known host key.
    EXPECT_EQ(knownhosts::check(entries, "other.org", 22, blob(kOther)), Verdict::Unknown);
    // No line names [example.org]:2223: the lines without a port speak for it.
    EXPECT_EQ(knownhosts::check(entries, "example.org", 2223, blob(kKey)), Verdict::Known);
    EXPECT_EQ(knownhosts::check(entries, "example.org", 2223, blob(kOther)), Verdict::Revoked);
    // Bytes that are no key blob give Unknown and not Changed, although a line holds a key for
    // this host.
    EXPECT_EQ(knownhosts::check(entries, "example.org", 22, "junk"), Verdict::Unknown);
}

TEST(KnownHostsParse, SkipsWhatSshSkips) {
    const std::string lines[] = {
        "example.org ssh-ed25519",             // no key
        "example.org ssh-ed25519 not*base64",  // not base64
        "example.org ssh-rsa " + kKey,         // the blob names another type
        "@unknown-marker example.org ssh-ed25519 " + kKey,
        "   # indented comment",
    };
    // Lines are parsed one at a time, so one wrongly kept cannot hide among the others, and the
    // failure prints it.
    for (const std::string& line : lines) EXPECT_TRUE(knownhosts::parse(line).empty()) << line;
}

TEST(KnownHostsTypes, TypesTheFileHoldsForTheHostBestFirst) {
    const std::string rsa = "AAAAB3NzaC1yc2EAAAADAQABAAAAAQC7";  // "ssh-rsa" blob, cut short
    const std::string ecdsa = "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTY=";
    const auto entries = knownhosts::parse("h ssh-rsa " + rsa + "\nh ecdsa-sha2-nistp256 " + ecdsa +
                                           "\n[h]:2 ssh-ed25519 " + kKey + "\n");
    // The shortened rsa blob still yields an entry, so parse() does not insist on a complete key.
    ASSERT_EQ(entries.size(), 3u);
    using Types = std::vector<std::string>;
    // The file lists ssh-rsa first, so this order comes from preference and not from the file. The
    // extra parentheses keep the macro from splitting its arguments at the comma in the braces.
    EXPECT_EQ(knownhosts::keyTypes(entries, "h", 22), (Types{"ecdsa-sha2-nistp256", "ssh-rsa"}));
    // A line naming the port keeps the portless lines' types out of the answer.
    EXPECT_EQ(knownhosts::keyTypes(entries, "h", 2), Types{"ssh-ed25519"});
    // No line names [h]:3, so the lines without a port speak for it.
    EXPECT_EQ(knownhosts::keyTypes(entries, "h", 3), (Types{"ecdsa-sha2-nistp256", "ssh-rsa"}));
    EXPECT_EQ(knownhosts::keyTypes(entries, "other", 3), Types{});
}

// RFC 2202's first test vectors.
TEST(KnownHostsHash, HmacSha1) {
    auto hex = [](const std::string& bytes) {
        std::string out;
        // The unsigned type matters: byte 0xb6 gives indexes 11 and 6, "b6", while as a signed
        // char it is -74 and the shift would give a negative index.
        for (unsigned char c : bytes) {
            out += "0123456789abcdef"[c >> 4];
            out += "0123456789abcdef"[c & 15];
        }
        return out;
    };
    EXPECT_EQ(hex(knownhosts::hmacSha1(std::string(20, '\x0b'), "Hi There")),
              "b617318655057264e28bc0b6fb378c8ef146be00");
    EXPECT_EQ(hex(knownhosts::hmacSha1("Jefe", "what do ya want for nothing?")),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    // An 80-byte key is longer than SHA-1's 64-byte block, so it takes the path that hashes the
    // key first; the two keys above are shorter.
    EXPECT_EQ(hex(knownhosts::hmacSha1(std::string(80, '\xaa'),
                                       "Test Using Larger Than Block-Size Key - Hash Key First")),
              "aa4ae5e15272d00e95705637ce8a3b55ed402112");
}

}  // namespace
