#include "platform/dursavel/error_response.h"

namespace dursavel {
namespace {

const char* BadRequestReason(RequestFault fault) {
    switch (fault) {
    case RequestFault::MissingMethod:
        return "The request has no method.";
    case RequestFault::BadContentLength:
        return "The request's content length is not a decimal number.";
    case RequestFault::BodyTooLarge:
        return "The request body is larger than 1 MiB.";
    default:
        return "The request is malformed.";
    }
}

} // namespace

void WriteErrorResponse(std::ostream& out, RequestFault fault) {
    switch (fault) {
    case RequestFault::None:
        return;
    case RequestFault::MethodNotAllowed:
        out << "Status: 405 Method Not Allowed\n"
               "Allow: GET, POST, HEAD\n"
               "Content-Type: text/plain; charset=utf-8\n"
               "\n"
               "The request method is not allowed; use GET, POST or HEAD.\n";
        return;
    default:
        out << "Status: 400 Bad Request\n"
               "Content-Type: text/plain; charset=utf-8\n"
               "\n"
            << BadRequestReason(fault) << "\n";
        return;
    }
}

} // namespace dursavel
