// Request bodies to a server that offers HTTP/2, in the exchanges that make
// libcurl send a body a second time: the 401 through which /PASS learns the
// server's method, and 307 and 308 redirects.  libcurl 7.88 spun without end
// on many such calls (a third to a half here) once the body outgrew one HTTP/2
// flow-control window, so each case runs several rounds, and /TIME keeps a
// broken build from hanging the run.  The server echoes the body it received,
// so every byte that arrived is checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "tests/support/case_names.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using testsupport::quote;
using testsupport::server;

namespace {

constexpr size_t kBodySize = size_t{1} << 20;
constexpr int kRounds = 8;
// Far beyond what a 1 MiB body takes on loopback, also under the sanitizers.
constexpr const char* kGuard = "/TIME=30";

// Bytes of every value, NUL bytes among them, in an order that shows a
// dropped, doubled or shifted chunk.
std::string bodyBytes() {
    std::string bytes(kBodySize, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return bytes;
}

std::string credentials(const std::string& password) {
    return "/PASS=" + quote(server("NGINX_H2_USER") + ":" + password);
}

enum class Body { Post, Form, Upload };

struct BodyCase {
    const char* what;
    Body body;
    const char* path;
    bool withPass;
};

void PrintTo(const BodyCase& tested, std::ostream* out) { *out << tested.what; }

class Http2Body : public testing::Test {
protected:
    Http2Body() { testsupport::writeFile(upload_, body_); }

    // A host of its own for the next calls, with the body in `body` and in
    // the form wave `fields`.  Calls in one host share their connections;
    // a fresh host starts on a new one, where the hang showed most.
    void freshHost() {
        host_.reset();  // its message 12 releases the connections
        host_ = std::make_unique<xophost::Host>(testsupport::netfetchOptions());
        const std::string setUp = "String body = \"\"\nnetfetch " +
                                  quote("file://" + upload_.string()) +
                                  ", body\nMake/O/T/N=2 fields = {\"field\", body}";
        ASSERT_EQ(host_->run(setUp).code, 0);
    }

    std::string flags(Body body) const {
        switch (body) {
        case Body::Post: return "/POST=body";
        case Body::Form: return "/FORM=fields";
        case Body::Upload: return "/FTP=" + quote(upload_.string());
        }
        return "";
    }

    // One call into `echoed`, cleared first; its code.
    int call(const std::string& callFlags, const std::string& path,
             const std::string& serverKey = "NGINX_H2") {
        return host_
            ->run("String echoed = \"\"\nnetfetch" + std::string(kGuard) + callFlags + " " +
                  quote(server(serverKey) + path) + ", echoed")
            .code;
    }

    std::string var(const std::string& name) { return host_->stringVar(name).value_or("<unset>"); }
    double num(const std::string& name) { return host_->numVar(name).value_or(-1); }

    // Whether the echo is the body as the request sent it: the bytes
    // themselves, or the one field of the form that carried them.
    bool echoes(Body body, const std::string& echoed) const {
        if (body != Body::Form) return echoed == body_;
        return echoed.find("name=\"field\"\r\n\r\n" + body_ + "\r\n--") != std::string::npos;
    }

    std::string body_ = bodyBytes();
    const fs::path upload_ = testsupport::tempDir() / "upload.bin";
    std::unique_ptr<xophost::Host> host_;
};

class Http2BodySentAgain : public Http2Body, public testing::WithParamInterface<BodyCase> {};

TEST_P(Http2BodySentAgain, ArrivesWholeEveryTime) {
    const BodyCase& c = GetParam();
    const std::string callFlags =
        (c.withPass ? credentials(server("NGINX_H2_PASS")) : "") + flags(c.body);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        freshHost();
        ASSERT_EQ(call(callFlags, c.path), 0);
        ASSERT_EQ(num("V_Flag"), 0) << var("S_error");
        EXPECT_EQ(num("V_responseCode"), 200);
        const std::string echoed = var("echoed");
        ASSERT_TRUE(echoes(c.body, echoed)) << echoed.size() << " bytes echoed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Http2Body, Http2BodySentAgain,
    testing::Values(BodyCase{"post with credentials", Body::Post, "/private/echo", true},
                    BodyCase{"form with credentials", Body::Form, "/private/echo", true},
                    BodyCase{"upload with credentials", Body::Upload, "/private/echo", true},
                    BodyCase{"post redirected by 307", Body::Post, "/redirect-307", false},
                    BodyCase{"form redirected by 307", Body::Form, "/redirect-307", false},
                    BodyCase{"upload redirected by 307", Body::Upload, "/redirect-307", false},
                    BodyCase{"post redirected by 308", Body::Post, "/redirect-308", false},
                    BodyCase{"form redirected by 308", Body::Form, "/redirect-308", false},
                    BodyCase{"upload redirected by 308", Body::Upload, "/redirect-308", false}),
    testsupport::CaseName());

// A wrong password is answered with the server's 401 page, a successful
// transfer, after the body went out again with the credentials.  Half the
// rounds per body: three bodies share the test's time.
TEST_F(Http2Body, WrongPasswordEndsWithTheServersRefusal) {
    for (Body body : {Body::Post, Body::Form, Body::Upload}) {
        for (int round = 0; round < kRounds / 2; ++round) {
            SCOPED_TRACE(flags(body) + ", round " + std::to_string(round));
            freshHost();
            ASSERT_EQ(call(credentials("wrong") + flags(body), "/private/echo"), 0);
            ASSERT_EQ(num("V_Flag"), 0) << var("S_error");
            EXPECT_EQ(num("V_responseCode"), 401);
            EXPECT_NE(var("echoed").find("401 Authorization Required"), std::string::npos);
        }
    }
}

// Only a call that sends a body gives up HTTP/2: a download with
// credentials takes it, and a body after it does not ride on the HTTP/2
// connection that calls share.  (A later download may reuse the HTTP/1.1
// connection the body opened.)
TEST_F(Http2Body, OnlyCallsWithABodyUseHttp11) {
    const std::string name = "h2-" + std::to_string(::getpid()) + ".txt";
    const fs::path file = fs::path(server("NGINX_ROOT")) / "private" / name;
    testsupport::writeFile(file, "private file");
    const std::string pass = credentials(server("NGINX_H2_PASS"));
    freshHost();

    struct Step {
        std::string flags, path, statusLine, echoed;
    };
    for (const Step& step :
         {Step{pass, "/private/" + name, "HTTP/2 200", "private file"},
          Step{pass + "/POST=\"small\"", "/private/echo", "HTTP/1.1 200", "small"}}) {
        SCOPED_TRACE(step.flags + " " + step.path);
        ASSERT_EQ(call(step.flags, step.path), 0);
        ASSERT_EQ(num("V_Flag"), 0) << var("S_error");
        EXPECT_EQ(var("S_headers").rfind(step.statusLine, 0), 0u) << var("S_headers");
        EXPECT_EQ(var("echoed"), step.echoed);
    }
    fs::remove(file);
}

// A server that speaks HTTP/2 alone (nghttpd) agrees on no protocol when a
// body call offers HTTP/1.1 only; the call then runs again offering HTTP/2,
// before any byte of the request went out.  Small bodies and 1 MiB, each
// round in a fresh host.
TEST_F(Http2Body, ReachesAServerThatSpeaksHttp2Only) {
    for (size_t size : {size_t{5}, kBodySize}) {
        body_ = bodyBytes().substr(0, size);
        testsupport::writeFile(upload_, body_);
        for (Body body : {Body::Post, Body::Form, Body::Upload}) {
            for (int round = 0; round < 3; ++round) {
                SCOPED_TRACE(flags(body) + ", " + std::to_string(size) + " bytes, round " +
                             std::to_string(round));
                freshHost();
                ASSERT_EQ(call(flags(body), "/echo", "NGHTTPD"), 0);
                ASSERT_EQ(num("V_Flag"), 0) << var("S_error");
                EXPECT_EQ(var("S_headers").rfind("HTTP/2 200", 0), 0u) << var("S_headers");
                ASSERT_TRUE(echoes(body, var("echoed"))) << var("echoed").size() << " bytes echoed";
            }
        }
    }
}

}  // namespace
