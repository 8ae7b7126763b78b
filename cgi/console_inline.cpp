// The enumeration and assignment bodies that the console library's headers leave to the
// program, for CConsoleCommon and CGetParameter.
#include "platform/dursavel/console_common.h"
#include "platform/dursavel/get_parameter.h"

#include <algorithm>
#include <string_view>

namespace {

// Parameter names match with A-Z folded to a-z and every other character exact, so "[" is
// not "{" and "Ä" is not "ä".
char16_t FoldAsciiLetter(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool SameParameterName(std::u16string_view name, std::u16string_view wanted) {
    return std::ranges::equal(name, wanted, {}, FoldAsciiLetter, FoldAsciiLetter);
}

template <class Source, class CallBack>
void EnumAll(Source& source, CallBack pfnCallBack) {
    source.ResetEnumPara();
    const char16_t* pszName = nullptr;
    const char16_t* pszValue = nullptr;
    while (source.EnumPara(&pszName, &pszValue, false)) {
        if (pfnCallBack != nullptr) {
            pfnCallBack(pszName, pszValue);
        }
    }
}

template <class Source, class CallBack>
void EnumNamed(Source& source, const char16_t* pszWanted, CallBack pfnCallBack) {
    source.ResetEnumPara();
    const char16_t* pszName = nullptr;
    const char16_t* pszValue = nullptr;
    while (source.EnumPara(&pszName, &pszValue, false)) {
        if (pszWanted != nullptr && pfnCallBack != nullptr &&
            SameParameterName(pszName, pszWanted)) {
            pfnCallBack(pszValue);
        }
    }
}

} // namespace

CConsoleCommon& CConsoleCommon::operator=(const CConsoleCommon& other) {
    m_hContext = other.m_hContext;
    return *this;
}

void CConsoleCommon::EnumParaCallBack(ParaCallBack pfnCallBack) {
    EnumAll(*this, pfnCallBack);
}

void CConsoleCommon::EnumSpecialParaCallBack(const char16_t* pszName,
                                             SpecialParaCallBack pfnCallBack) {
    EnumNamed(*this, pszName, pfnCallBack);
}

CGetParameter& CGetParameter::operator=(const CGetParameter&) {
    return *this;
}

void CGetParameter::EnumParaCallBack(ParaCallBack pfnCallBack) {
    EnumAll(*this, pfnCallBack);
}

void CGetParameter::EnumSpecialParaCallBack(const char16_t* pszName,
                                            SpecialParaCallBack pfnCallBack) {
    EnumNamed(*this, pszName, pfnCallBack);
}
