#include "platform/dursavel/console_common.h"
#include "platform/dursavel/get_parameter.h"
#include "platform/dursavel/html_elements.h"
#include "platform/dursavel/put_stream.h"
#include "platform/dursavel/request.h"
#include "platform/dursavel/resource_loader.h"
#include "platform/dursavel/test_hooks.h"
#include "platform/minnowfal/output_stream_converter.h"
#include "platform/minnowfal/utf_converter.h"

#include "tests/minnowfal/counting_streambuf.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

namespace {

std::shared_ptr<const dursavel::Request> RequestOf(std::u16string name) {
    auto request = std::make_shared<dursavel::Request>();
    request->parameters = {{std::move(name), u"v"}, {u"second", u"v"}};
    return request;
}

std::u16string NextName(CConsoleCommon& console) {
    const char16_t* name = nullptr;
    const char16_t* value = nullptr;
    return console.EnumPara(&name, &value, false) ? name : u"<end>";
}

std::u16string NextName(CGetParameter& parameters) {
    const char16_t* name = nullptr;
    const char16_t* value = nullptr;
    return parameters.EnumPara(&name, &value, false) ? name : u"<end>";
}

TEST(ConsoleCommonAssignment, TakesTheOtherContextAndReleasesItsOwn) {
    CConsoleCommon target(RequestOf(u"mine"));
    auto source = std::make_unique<CConsoleCommon>(RequestOf(u"theirs"));
    EXPECT_EQ(&(target = *source), &target);
    EXPECT_EQ(NextName(target), u"theirs");
    // One context now: the source moves on with the target.
    EXPECT_EQ(NextName(*source), u"second");
    source.reset();
    EXPECT_EQ(NextName(target), u"<end>");
}

TEST(ConsoleCommonAssignment, ToItselfKeepsTheContext) {
    CConsoleCommon console(RequestOf(u"mine"));
    CConsoleCommon& alias = console;
    console = alias;
    EXPECT_EQ(NextName(console), u"mine");
}

TEST(GetParameterAssignment, CopiesNothing) {
    CGetParameter target(RequestOf(u"mine"));
    CGetParameter source(RequestOf(u"theirs"));
    EXPECT_EQ(NextName(source), u"theirs");
    EXPECT_EQ(&(target = source), &target);
    EXPECT_EQ(NextName(target), u"mine");
    EXPECT_EQ(NextName(source), u"second");
}

TEST(PutStreamAssignment, TakesTheOtherOutput) {
    contest::CountingStream first;
    contest::CountingStream second;
    CPutStream target(first.stream);
    const CPutStream source(second.stream);
    EXPECT_EQ(&(target = source), &target);
    target.Send(u"x", false);
    EXPECT_EQ(first.buffer.bytes, "");
    EXPECT_EQ(second.buffer.bytes, "x");
}

TEST(ResourceLoaderAssignment, CopiesTheWholeState) {
    CResourceLoader target(u"Pellorin", u"en");
    const CResourceLoader source(u"Dursavel", u"de-DE");
    EXPECT_EQ(&(target = source), &target);
    EXPECT_EQ(target.Module(), u"Dursavel");
    EXPECT_EQ(target.Language(), u"de-DE");
}

TEST(ResourceLoaderDefaults, NameTheProgramItselfInTheDefaultLanguage) {
    const CResourceLoader loader;
    EXPECT_EQ(loader.Module(), u"");
    EXPECT_EQ(loader.Language(), u"");
}

TEST(OutputStreamConverterAssignment, CopiesEncodingStreamAndCount) {
    contest::CountingStream first;
    contest::CountingStream second;
    OutputStreamConverter target(static_cast<CharEncoding>(1), &first.stream);
    OutputStreamConverter source(CE_UTF8, &second.stream);
    source << u"five!";
    EXPECT_EQ(&(target = source), &target);
    EXPECT_EQ(target.Encoding(), CE_UTF8);
    EXPECT_EQ(target.Stream(), &second.stream);
    EXPECT_EQ(target.BytesWritten(), 5u);
    target << u"+";
    EXPECT_EQ(second.buffer.bytes, "five!+");
    EXPECT_EQ(first.buffer.bytes, "");
}

TEST(UtfDataFormatExceptionAssignment, KeepsItsOwnMessage) {
    UTFDataFormatException target("first");
    const UTFDataFormatException source("second");
    EXPECT_EQ(&(target = source), &target);
    EXPECT_STREQ(target.what(), "first");
}

// Each element class with its destructor's tally.
template <class Element, dursavel_test::HtmlClass Tally>
struct Html {
    using Type = Element;
    static constexpr dursavel_test::HtmlClass kTally = Tally;
};

using dursavel_test::HtmlClass;
using HtmlElements =
    testing::Types<Html<CHtmlTable, HtmlClass::Table>, Html<CHtmlCheckbox, HtmlClass::Checkbox>,
                   Html<CHtmlRadioButton, HtmlClass::RadioButton>, Html<CHtmlLink, HtmlClass::Link>,
                   Html<CHtmlHidden, HtmlClass::Hidden>>;

std::array<unsigned long, 5> Tallies() {
    std::array<unsigned long, 5> tallies{};
    for (std::size_t i = 0; i < tallies.size(); ++i) {
        tallies[i] = dursavel_test::DestroyedCount(static_cast<HtmlClass>(i));
    }
    return tallies;
}

template <class T>
class HtmlElementCopy : public testing::Test {};
TYPED_TEST_SUITE(HtmlElementCopy, HtmlElements);

TYPED_TEST(HtmlElementCopy, ACopyIsDestroyedAsItsOwnClass) {
    using Element = typename TypeParam::Type;
    const Element original(7);
    Element* copy = new Element(original);
    EXPECT_EQ(copy->Id(), 7);
    std::array<unsigned long, 5> expected = Tallies();
    ++expected[static_cast<std::size_t>(TypeParam::kTally)];
    delete copy;
    EXPECT_EQ(Tallies(), expected);
}

TYPED_TEST(HtmlElementCopy, AssignmentCopiesTheId) {
    using Element = typename TypeParam::Type;
    Element target(1);
    const Element source(2);
    EXPECT_EQ(&(target = source), &target);
    EXPECT_EQ(target.Id(), 2);
    EXPECT_EQ(source.Id(), 2);
}

TEST(HtmlTableDefault, StartsAtIdZero) {
    const CHtmlTable table;
    const CHtmlTable copy(table);
    EXPECT_EQ(copy.Id(), 0);
}

} // namespace
