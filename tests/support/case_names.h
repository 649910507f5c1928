// Names for parameterised test cases from their `what` text: the letters
// and digits of it, so "odd count drops the last" becomes "oddcountdropsthelast".
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace testsupport {

struct NameFromWhat {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        std::string name;
        for (const char* c = info.param.what; *c != '\0'; ++c) {
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        }
        return name;
    }
};

}  // namespace testsupport
