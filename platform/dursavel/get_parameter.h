// Reads the parameters of the CGI request, on its own position in the enumeration.
#pragma once

#include <cstddef>
#include <memory>

namespace dursavel {
struct Request;
}

class CGetParameter {
public:
    using ParaCallBack = bool* (*)(const char16_t* pszName, const char16_t* pszValue);
    using SpecialParaCallBack = bool* (*)(const char16_t* pszValue);

    // This process's request, the same one CConsoleCommon reads.
    CGetParameter();
    explicit CGetParameter(std::shared_ptr<const dursavel::Request> pRequest);

    CGetParameter(const CGetParameter&) = default;
    // Copies nothing: each object keeps its own request and position.
    CGetParameter& operator=(const CGetParameter& other);
    ~CGetParameter();

    void ResetEnumPara();
    // As CConsoleCommon::EnumPara.
    bool EnumPara(const char16_t** ppszName, const char16_t** ppszValue, bool bReserved);

    void EnumParaCallBack(ParaCallBack pfnCallBack);
    void EnumSpecialParaCallBack(const char16_t* pszName, SpecialParaCallBack pfnCallBack);

private:
    std::shared_ptr<const dursavel::Request> m_pRequest;
    std::size_t m_nNext;
};
