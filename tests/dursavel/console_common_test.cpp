/*
 * Tests the parameter enumeration that CConsoleCommon and CGetParameter share, over a
 * dursavel::Request built in memory. It also tests CConsoleCommon's check for request faults and
 * how copies of each class treat their position. The typed suite runs each enumeration test
 * against both classes through Drain, which calls EnumPara until it returns false. In
 * CConsoleCommon, copies share one position and keep the parameters alive; a CGetParameter copy
 * starts from the position it copied and then moves on alone.
 */
#include "platform/dursavel/console_common.h"
#include "platform/dursavel/get_parameter.h"
#include "platform/dursavel/request.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The name a repeats and b has an empty value, so order, duplicates and empty values all show in
// the results.
std::shared_ptr<const dursavel::Request> ThreeParameters() {
    auto request = std::make_shared<dursavel::Request>();
    request->parameters = {{u"a", u"1"}, {u"b", u""}, {u"a", u"3"}};
    return request;
}

// Every name=value the object enumerates from where it stands.
template <class Source>
std::vector<std::u16string> Drain(Source& source) {
    std::vector<std::u16string> seen;
    const char16_t* name = nullptr;
    const char16_t* value = nullptr;
    while (source.EnumPara(&name, &value, false)) {
        seen.push_back(std::u16string(name) + u"=" + value);
    }
    return seen;
}

template <class Source>
class Enumeration : public testing::Test {};

using Sources = testing::Types<CConsoleCommon, CGetParameter>;
TYPED_TEST_SUITE(Enumeration, Sources);

TYPED_TEST(Enumeration, DeliversEveryParameterInOrderThenStops) {
    TypeParam source(ThreeParameters());
    const std::vector<std::u16string> all = {u"a=1", u"b=", u"a=3"};
    EXPECT_EQ(Drain(source), all);
    // Once drained, enumeration stays finished and yields nothing more until ResetEnumPara starts
    // it again from the first parameter.
    EXPECT_TRUE(Drain(source).empty());
    source.ResetEnumPara();
    EXPECT_EQ(Drain(source), all);
}

TYPED_TEST(Enumeration, NullPointersEndItWithoutMovingOn) {
    TypeParam source(ThreeParameters());
    const char16_t* name = nullptr;
    // A null out-pointer makes EnumPara return false without consuming a parameter, so the Drain
    // that follows still sees all 3.
    EXPECT_FALSE(source.EnumPara(&name, nullptr, false));
    EXPECT_FALSE(source.EnumPara(nullptr, &name, false));
    EXPECT_EQ(Drain(source).size(), 3u);
}

TYPED_TEST(Enumeration, ANullRequestHasNoParameters) {
    TypeParam source(std::shared_ptr<const dursavel::Request>{});
    EXPECT_TRUE(Drain(source).empty());
}

TEST(ConsoleCommon, UsableUnlessTheRequestHasAFault) {
    auto faulty = std::make_shared<dursavel::Request>();
    faulty->fault = dursavel::RequestFault::BadContentLength;
    EXPECT_FALSE(CConsoleCommon(faulty).IsInitSuccessful());
    EXPECT_TRUE(CConsoleCommon(ThreeParameters()).IsInitSuccessful());
}

TEST(ConsoleCommon, WithoutReadingTheRequestItIsUsableAndEmpty) {
    CConsoleCommon console(0, nullptr, 0, false, nullptr, nullptr);
    EXPECT_TRUE(console.IsInitSuccessful());
    EXPECT_TRUE(Drain(console).empty());
}

TEST(ConsoleCommon, CopiesShareTheContextAndOutliveTheOriginal) {
    auto original = std::make_unique<CConsoleCommon>(ThreeParameters());
    const char16_t* name = nullptr;
    const char16_t* value = nullptr;
    // One parameter, a=1, is consumed before copying, so the shared position already points at b.
    ASSERT_TRUE(original->EnumPara(&name, &value, false));
    CConsoleCommon copy(*original);
    original.reset();
    // The copy goes on from the shared position, over names that are still alive.
    EXPECT_EQ(Drain(copy), (std::vector<std::u16string>{u"b=", u"a=3"}));
}

TEST(GetParameter, CopiesKeepTheirOwnPosition) {
    CGetParameter original(ThreeParameters());
    const char16_t* name = nullptr;
    const char16_t* value = nullptr;
    ASSERT_TRUE(original.EnumPara(&name, &value, false));
    CGetParameter copy(original);
    // Each one drains the remaining 2 independently, so enumerating the copy did not move the
    // original.
    EXPECT_EQ(Drain(copy).size(), 2u);
    EXPECT_EQ(Drain(original).size(), 2u);
}

} // namespace
