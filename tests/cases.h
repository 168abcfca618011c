// Tables of test cases: each case a struct that starts with a NamedCase, so
// that GoogleTest prints it, and names its test, by that name.
#ifndef BISTABIL_TESTS_CASES_H
#define BISTABIL_TESTS_CASES_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

struct NamedCase {
    const char* name;
};

inline std::ostream& operator<<(std::ostream& os, const NamedCase& c)
{
    return os << c.name;
}

// The last argument of INSTANTIATE_TEST_SUITE_P for a table of named cases.
inline constexpr auto CaseName = [](const auto& info) { return std::string(info.param.name); };

#endif
