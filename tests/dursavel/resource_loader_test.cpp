#include "platform/dursavel/resource_loader.h"

#include "tests/dursavel/case_label.h"

#include <ostream>

#include <gtest/gtest.h>

#include <string>

namespace {

struct LoaderCase {
    const char* label;
    const char16_t* module;
    const char16_t* language;
    std::u16string keptModule;
    std::u16string keptLanguage;
};

// Cases print as their names, so test names stay readable and the same on every run.
void PrintTo(const LoaderCase& c, std::ostream* os) {
    *os << c.label;
}

class ResourceLoader : public testing::TestWithParam<LoaderCase> {};

TEST_P(ResourceLoader, KeepsTheNamesThatFit) {
    const CResourceLoader loader(GetParam().module, GetParam().language);
    EXPECT_EQ(loader.Module(), GetParam().keptModule);
    EXPECT_EQ(loader.Language(), GetParam().keptLanguage);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResourceLoader,
    testing::Values(LoaderCase{"Defaults", nullptr, nullptr, u"", u""},
                    LoaderCase{"Given", u"Dursavel", u"de-DE", u"Dursavel", u"de-DE"},
                    LoaderCase{"AtCapacity", u"abcdefghijklmnopqrstuvw", u"abcdefghijk",
                               u"abcdefghijklmnopqrstuvw", u"abcdefghijk"},
                    LoaderCase{"CutToFit", u"abcdefghijklmnopqrstuvwxyz0123", u"abcdefghijklmnop",
                               u"abcdefghijklmnopqrstuvw", u"abcdefghijk"}),
    contest::ByLabel{});

} // namespace
