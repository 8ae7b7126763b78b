#include "platform/dursavel/console_common.h"

#include "platform/dursavel/error_response.h"
#include "platform/dursavel/request_context.h"

#include <iostream>

CConsoleCommon::CConsoleCommon(int, const char16_t*, int, bool bReadRequest, const char16_t*,
                               const char16_t*)
    : CConsoleCommon(bReadRequest ? dursavel::ProcessRequest()
                                  : std::make_shared<const dursavel::Request>()) {}

CConsoleCommon::CConsoleCommon(std::shared_ptr<const dursavel::Request> pRequest)
    : m_hContext(std::make_shared<dursavel::RequestContext>()) {
    m_hContext->request =
        pRequest ? std::move(pRequest) : std::make_shared<const dursavel::Request>();
}

CConsoleCommon::~CConsoleCommon() = default;

bool CConsoleCommon::IsInitSuccessful() {
    return m_hContext->request->fault == dursavel::RequestFault::None;
}

void CConsoleCommon::Flush(char**, char**, bool) {
    const dursavel::RequestFault fault = m_hContext->request->fault;
    if (fault != dursavel::RequestFault::None && !m_hContext->bResponded) {
        m_hContext->bResponded = true;
        dursavel::WriteErrorResponse(std::cout, fault);
    }
    std::cout.flush();
}

void CConsoleCommon::ResetEnumPara() {
    m_hContext->nNext = 0;
}

bool CConsoleCommon::EnumPara(const char16_t** ppszName, const char16_t** ppszValue, bool) {
    const auto& parameters = m_hContext->request->parameters;
    if (ppszName == nullptr || ppszValue == nullptr || m_hContext->nNext >= parameters.size()) {
        return false;
    }
    const dursavel::Parameter& parameter = parameters[m_hContext->nNext++];
    *ppszName = parameter.name.c_str();
    *ppszValue = parameter.value.c_str();
    return true;
}
