// What a forked run is whatever the OS; posix/ and windows/ each start the child.
#include "tests/dursavel/forked_run.h"

namespace contest {

CgiVariables WebRequest(std::string method, std::string query, std::string formBody) {
    CgiVariables env;
    env.gatewayInterface = "CGI/1.1";
    env.requestMethod = std::move(method);
    env.queryString = std::move(query);
    if (!formBody.empty()) {
        env.contentLength = std::to_string(formBody.size());
        env.contentType = "application/x-www-form-urlencoded";
    }
    return env;
}

} // namespace contest
