// The page elements of the console library. Each is its own class, with no base: a
// virtual destructor and the element's id number on the page.
#pragma once

#include <cstdint>

// A table.
class CHtmlTable {
public:
    // Id 0: an element not yet placed.
    CHtmlTable();
    explicit CHtmlTable(std::int32_t nId);
    CHtmlTable(const CHtmlTable& other);
    // Copies the id only.
    CHtmlTable& operator=(const CHtmlTable& other);
    virtual ~CHtmlTable();

    std::int32_t Id() const { return m_nId; }

private:
    std::int32_t m_nId;
};

// A check box.
class CHtmlCheckbox {
public:
    explicit CHtmlCheckbox(std::int32_t nId);
    CHtmlCheckbox(const CHtmlCheckbox& other);
    // Copies the id only.
    CHtmlCheckbox& operator=(const CHtmlCheckbox& other);
    virtual ~CHtmlCheckbox();

    std::int32_t Id() const { return m_nId; }

private:
    std::int32_t m_nId;
};

// A radio button.
class CHtmlRadioButton {
public:
    explicit CHtmlRadioButton(std::int32_t nId);
    CHtmlRadioButton(const CHtmlRadioButton& other);
    // Copies the id only.
    CHtmlRadioButton& operator=(const CHtmlRadioButton& other);
    virtual ~CHtmlRadioButton();

    std::int32_t Id() const { return m_nId; }

private:
    std::int32_t m_nId;
};

// A link.
class CHtmlLink {
public:
    explicit CHtmlLink(std::int32_t nId);
    CHtmlLink(const CHtmlLink& other);
    // Copies the id only.
    CHtmlLink& operator=(const CHtmlLink& other);
    virtual ~CHtmlLink();

    std::int32_t Id() const { return m_nId; }

private:
    std::int32_t m_nId;
};

// A hidden form field.
class CHtmlHidden {
public:
    explicit CHtmlHidden(std::int32_t nId);
    CHtmlHidden(const CHtmlHidden& other);
    // Copies the id only.
    CHtmlHidden& operator=(const CHtmlHidden& other);
    virtual ~CHtmlHidden();

    std::int32_t Id() const { return m_nId; }

private:
    std::int32_t m_nId;
};
