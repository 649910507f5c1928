// One way to name the cases of a parameterised table: after the case's
// `name` member, else its `what`, else its `path`, keeping only the letters
// and digits, so "odd count drops the last" becomes "oddcountdropsthelast"
// and "/reset-mid-body" becomes "resetmidbody".
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace testsupport {

struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        std::string name;
        for (char c : label(info.param)) {
            if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        }
        return name;
    }

private:
    template <class Case>
    static std::string_view label(const Case& c) {
        if constexpr (requires { c.name; })
            return c.name;
        else if constexpr (requires { c.what; })
            return c.what;
        else
            return c.path;
    }
};

}  // namespace testsupport
