// Tables of test cases whose entries carry a `name`: it becomes the test's
// name and what a failure message shows of the case.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace arctest {

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.name);
}

template <typename Case>
    requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

}  // namespace arctest
