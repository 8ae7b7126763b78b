// The page elements' copy operations, whose bodies the program carries. A copy is an
// object of the same class; an assignment takes the other's id and nothing else.
#include "platform/dursavel/html_elements.h"

// The id starts at 0 so that copying a table made this way never reads an unset
// value.
CHtmlTable::CHtmlTable() : m_nId(0) {}

CHtmlTable::CHtmlTable(const CHtmlTable& other) : m_nId(other.m_nId) {}

CHtmlTable& CHtmlTable::operator=(const CHtmlTable& other) {
    m_nId = other.m_nId;
    return *this;
}

CHtmlCheckbox::CHtmlCheckbox(const CHtmlCheckbox& other) : m_nId(other.m_nId) {}

CHtmlCheckbox& CHtmlCheckbox::operator=(const CHtmlCheckbox& other) {
    m_nId = other.m_nId;
    return *this;
}

CHtmlRadioButton::CHtmlRadioButton(const CHtmlRadioButton& other) : m_nId(other.m_nId) {}

CHtmlRadioButton& CHtmlRadioButton::operator=(const CHtmlRadioButton& other) {
    m_nId = other.m_nId;
    return *this;
}

CHtmlLink::CHtmlLink(const CHtmlLink& other) : m_nId(other.m_nId) {}

CHtmlLink& CHtmlLink::operator=(const CHtmlLink& other) {
    m_nId = other.m_nId;
    return *this;
}

CHtmlHidden::CHtmlHidden(const CHtmlHidden& other) : m_nId(other.m_nId) {}

CHtmlHidden& CHtmlHidden::operator=(const CHtmlHidden& other) {
    m_nId = other.m_nId;
    return *this;
}
