// The complete CGI response for a request the program cannot serve.
#pragma once

#include "platform/dursavel/request.h"

#include <ostream>

namespace dursavel {

// A Status header (405 with an Allow header, or 400), a plain-text content type, an empty
// line and a one-line body. Writes nothing for RequestFault::None.
void WriteErrorResponse(std::ostream& out, RequestFault fault);

} // namespace dursavel
