// The scoped environment that tests change variables through.
#include "tests/support/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Changed behind the scoped environment's back, as the process had them.
void setVariable(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

void unsetVariable(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");  // an empty value unsets on Windows
#else
    unsetenv(name);
#endif
}

TEST(ScopedEnvironment, PutsBackWhatWasThereBeforeTheFirstChange) {
    setVariable("NETFETCH_TEST_SET", "before");
    unsetVariable("NETFETCH_TEST_UNSET");
    {
        testsupport::ScopedEnvironment env;
        env.set("NETFETCH_TEST_SET", "first");
        env.unset("NETFETCH_TEST_SET");
        env.set("NETFETCH_TEST_UNSET", "made");
        env.set("NETFETCH_TEST_UNSET", "changed");
        EXPECT_EQ(variable("NETFETCH_TEST_SET"), std::nullopt);
        EXPECT_EQ(variable("NETFETCH_TEST_UNSET"), "changed");
    }
    EXPECT_EQ(variable("NETFETCH_TEST_SET"), "before");
    EXPECT_EQ(variable("NETFETCH_TEST_UNSET"), std::nullopt);
    unsetVariable("NETFETCH_TEST_SET");
}

}  // namespace
