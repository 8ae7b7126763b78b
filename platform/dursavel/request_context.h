// What a CConsoleCommon handle refers to: the request and the enumeration's position.
// Copies of a console object share one context.
#pragma once

#include "platform/dursavel/request.h"

#include <cstddef>
#include <memory>

namespace dursavel {

struct RequestContext {
    std::shared_ptr<const Request> request;
    std::size_t nNext = 0;
    bool bResponded = false; // Flush has written the error response
};

} // namespace dursavel
