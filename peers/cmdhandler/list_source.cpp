#include "peers/cmdhandler/list_source.h"

namespace cmdhandler {

namespace {

class ListSource final : public DomainSource {
public:
    ListSource(std::vector<std::u16string> names, std::string description)
        : names_(std::move(names)), description_(std::move(description)) {}
    DomainLookup Lookup() override { return {names_, {}, {}, {}}; }
    std::string Describe() const override { return description_; }
    bool Changes() const override { return false; }

private:
    const std::vector<std::u16string> names_;
    const std::string description_;
};

} // namespace

std::unique_ptr<DomainSource> MakeSampleSource() {
    return MakeListSource({u"CORP", u"LAB", u"Z\u00DCRICH"}, "the sample list");
}

std::unique_ptr<DomainSource> MakeListSource(std::vector<std::u16string> names,
                                             std::string description) {
    return std::make_unique<ListSource>(std::move(names), std::move(description));
}

} // namespace cmdhandler
