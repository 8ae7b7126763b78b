#include "platform/dursavel/get_parameter.h"

#include "platform/dursavel/request.h"

CGetParameter::CGetParameter() : CGetParameter(dursavel::ProcessRequest()) {}

CGetParameter::CGetParameter(std::shared_ptr<const dursavel::Request> pRequest)
    : m_pRequest(pRequest ? std::move(pRequest) : std::make_shared<const dursavel::Request>()),
      m_nNext(0) {}

CGetParameter::~CGetParameter() = default;

void CGetParameter::ResetEnumPara() {
    m_nNext = 0;
}

bool CGetParameter::EnumPara(const char16_t** ppszName, const char16_t** ppszValue, bool) {
    if (ppszName == nullptr || ppszValue == nullptr || m_nNext >= m_pRequest->parameters.size()) {
        return false;
    }
    const dursavel::Parameter& parameter = m_pRequest->parameters[m_nNext++];
    *ppszName = parameter.name.c_str();
    *ppszValue = parameter.value.c_str();
    return true;
}
