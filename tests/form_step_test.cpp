// The form step's own codes, over the fake host: what it returns before a
// transfer could start, and that a refused field stops the form.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "operation/form.h"
#include "operation/params.h"
#include "tests/support/fake_waves.h"
#include "xopsupport/xop_support.h"

namespace {

using namespace std::string_literals;

class FormStep : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::serveFakeWaves(host_);
        ASSERT_TRUE(XOPInit(&host_.record));
        ASSERT_NE(curl_.get(), nullptr);
    }
    // Runs before the fixture's members are destroyed, so a form left half built by a refused
    // field is freed while the curl handle still exists.
    void TearDown() override {
        if (form.first != nullptr) curl_formfree(form.first);
        EXPECT_EQ(host_.liveHandles(), 0);
    }

    // The wave is a fixture member, so the handle passed to the step stays valid after this
    // returns.
    int formFrom(const std::vector<std::string>& elements) {
        wave_.points = static_cast<int64_t>(elements.size());
        wave_.block = testsupport::textBlock(elements);
        return formStep(testsupport::handleOf(wave_), curl_.get(), tokens, form);
    }

    std::vector<std::string> tokens;
    FormList form;

private:
    testsupport::FakeHost host_;
    testsupport::FakeWave wave_;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_{curl_easy_init(), curl_easy_cleanup};
};

TEST_F(FormStep, NullWaveGivesNoWave) {
    // The curl handle is null as well, so the code has to come from the wave alone.
    EXPECT_EQ(formStep(nullptr, nullptr, tokens, form), NOWAV);
    EXPECT_EQ(form.first, nullptr);
}

TEST_F(FormStep, NameWithNulByteStopsTheForm) {
    // The s suffix keeps the bytes behind the NUL; a plain literal would end at "na". Six elements
    // make three pairs, so the refused name is the second, with a valid field before and after it.
    EXPECT_EQ(formFrom({"ok", "na\0me"s, "last", "1", "2", "3"}), kFormFieldRefusedError);
}

}  // namespace
