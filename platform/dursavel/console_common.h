// The console library's request context for a CGI program.
#pragma once

#include <memory>

namespace dursavel {
struct Request;
struct RequestContext;
} // namespace dursavel

class CConsoleCommon {
public:
    // The result is ignored by the enumeration.
    using ParaCallBack = bool* (*)(const char16_t* pszName, const char16_t* pszValue);
    using SpecialParaCallBack = bool* (*)(const char16_t* pszValue);

    // Takes this process's request. bReadRequest false gives a usable context with no
    // parameters; the other arguments are accepted and not used.
    CConsoleCommon(int nReserved1 = 0, const char16_t* pszReserved1 = nullptr, int nReserved2 = 0,
                   bool bReadRequest = true, const char16_t* pszReserved2 = nullptr,
                   const char16_t* pszReserved3 = nullptr);
    // A context over a request the caller already has.
    explicit CConsoleCommon(std::shared_ptr<const dursavel::Request> pRequest);

    // Copies share the context, the enumeration's position included; the last one to go
    // releases it.
    CConsoleCommon(const CConsoleCommon&) = default;
    CConsoleCommon& operator=(const CConsoleCommon& other);
    ~CConsoleCommon();

    // True when the request can be served.
    bool IsInitSuccessful();

    // For a request that cannot be served, writes the whole CGI error response to standard
    // output, once; otherwise only flushes standard output. The header and body lists are
    // not used by this library.
    void Flush(char** ppszHeaders, char** ppszBody, bool bReserved);

    // Restarts the enumeration at the first parameter.
    void ResetEnumPara();
    // The next parameter's name and value, valid while the context lives; false when there
    // are no more (or a pointer is null). The flag is not used.
    bool EnumPara(const char16_t** ppszName, const char16_t** ppszValue, bool bReserved);

    // Every parameter, in order.
    void EnumParaCallBack(ParaCallBack pfnCallBack);
    // The value of every parameter named pszName, A-Z compared without regard to case.
    void EnumSpecialParaCallBack(const char16_t* pszName, SpecialParaCallBack pfnCallBack);

private:
    std::shared_ptr<dursavel::RequestContext> m_hContext;
};
