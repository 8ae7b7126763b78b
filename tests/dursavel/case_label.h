// Names each case of a parameterised test after its `label` member.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace contest {

struct ByLabel {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return info.param.label;
    }
};

} // namespace contest
