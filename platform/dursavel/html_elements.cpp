#include "platform/dursavel/html_elements.h"

#include "platform/dursavel/test_hooks.h"

#include <array>
#include <atomic>

namespace {

std::array<std::atomic<unsigned long>, 5> g_destroyed{};

void CountDestroyed(dursavel_test::HtmlClass cls) {
    ++g_destroyed[static_cast<std::size_t>(cls)];
}

} // namespace

namespace dursavel_test {

unsigned long DestroyedCount(HtmlClass cls) {
    return g_destroyed[static_cast<std::size_t>(cls)];
}

} // namespace dursavel_test

CHtmlTable::CHtmlTable(std::int32_t nId) : m_nId(nId) {}

CHtmlTable::~CHtmlTable() {
    CountDestroyed(dursavel_test::HtmlClass::Table);
}

CHtmlCheckbox::CHtmlCheckbox(std::int32_t nId) : m_nId(nId) {}

CHtmlCheckbox::~CHtmlCheckbox() {
    CountDestroyed(dursavel_test::HtmlClass::Checkbox);
}

CHtmlRadioButton::CHtmlRadioButton(std::int32_t nId) : m_nId(nId) {}

CHtmlRadioButton::~CHtmlRadioButton() {
    CountDestroyed(dursavel_test::HtmlClass::RadioButton);
}

CHtmlLink::CHtmlLink(std::int32_t nId) : m_nId(nId) {}

CHtmlLink::~CHtmlLink() {
    CountDestroyed(dursavel_test::HtmlClass::Link);
}

CHtmlHidden::CHtmlHidden(std::int32_t nId) : m_nId(nId) {}

CHtmlHidden::~CHtmlHidden() {
    CountDestroyed(dursavel_test::HtmlClass::Hidden);
}
