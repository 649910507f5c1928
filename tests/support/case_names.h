// One way to name the cases of a parameterised table: after the case's
// `name` member, else its `what`, else its `path`, keeping only the letters
// and digits, so "odd count drops the last" becomes "oddcountdropsthelast"
// and "/reset-mid-body" becomes "resetmidbody".  A text is its own label,
// and the cases of testing::Combine join the labels of their parts
// ("sftp" and "no port": "sftpnoport").
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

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
    static std::string label(const Case& c) {
        if constexpr (std::is_convertible_v<const Case&, std::string_view>)
            return std::string(c);
        else if constexpr (requires { std::tuple_size<Case>::value; })
            return std::apply([](const auto&... part) { return (label(part) + ...); }, c);
        else if constexpr (requires { c.name; })
            return std::string(c.name);
        else if constexpr (requires { c.what; })
            return std::string(c.what);
        else
            return std::string(c.path);
    }
};

}  // namespace testsupport
