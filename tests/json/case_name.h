#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace pellorin_test {

// Names a parameterised case after the `name` field of its row.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& row) {
    return row.param.name;
}

} // namespace pellorin_test

// Prints a row as its name: test listings then stay readable and the same on every run.
#define PELLORIN_PRINT_CASE_AS_NAME(Case)                                                          \
    [[maybe_unused]] void PrintTo(const Case& row, std::ostream* os) {                             \
        *os << row.name;                                                                           \
    }
