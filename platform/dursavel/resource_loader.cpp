#include "platform/dursavel/resource_loader.h"

#include <algorithm>
#include <string_view>

namespace {

template <std::size_t N>
void CopyName(char16_t (&target)[N], const char16_t* pszSource) {
    const std::u16string_view source = pszSource != nullptr ? pszSource : u"";
    const std::size_t count = std::min(source.size(), N - 1);
    std::fill(std::copy_n(source.begin(), count, target), std::end(target), u'\0');
}

} // namespace

CResourceLoader::CResourceLoader(const char16_t* pszModule, const char16_t* pszLanguage)
    : m_state{} {
    CopyName(m_state.szModule, pszModule);
    CopyName(m_state.szLanguage, pszLanguage);
}
