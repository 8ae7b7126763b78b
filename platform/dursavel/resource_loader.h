// Names the module and language whose resources a page uses.
#pragma once

#include <cstddef>
#include <string_view>

class CResourceLoader {
public:
    // Null or empty: the program itself, the default language. Names longer than the room
    // kept for them are cut to fit.
    CResourceLoader(const char16_t* pszModule = nullptr, const char16_t* pszLanguage = nullptr);

    CResourceLoader(const CResourceLoader&) = default;
    // Copies the whole state as one block.
    CResourceLoader& operator=(const CResourceLoader& other);

    std::u16string_view Module() const { return m_state.szModule; }
    std::u16string_view Language() const { return m_state.szLanguage; }

    static constexpr std::size_t kModuleChars = 23;
    static constexpr std::size_t kLanguageChars = 11;

private:
    // Plain data, eighteen 32-bit words, so that a copy is one block move.
    struct State {
        char16_t szModule[kModuleChars + 1];
        char16_t szLanguage[kLanguageChars + 1];
    };
    static_assert(sizeof(State) == 18 * 4);

    State m_state;
};
