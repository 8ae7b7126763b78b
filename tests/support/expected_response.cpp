#include "tests/support/expected_response.h"

#include <sstream>

namespace testsupport {

std::string ExpectedResponse(int errorCode, const std::vector<std::string>& jsonNames) {
    std::ostringstream out;
    out << "Content-type: text/plain;charset=utf-8\n"
        << "Pragma: no-cache\n\n"
        << "{\n"
        << "   \"ERROR\" : {\n"
        << "      \"ERROR_CODE\" : " << errorCode << "\n"
        << "   },\n"
        << "   \"RESPONSE\" : {\n";
    if (jsonNames.empty()) {
        out << "      \"NODES\" : []\n";
    } else {
        out << "      \"NODES\" : [\n";
        for (std::size_t i = 0; i < jsonNames.size(); ++i) {
            out << "         {\n"
                << "            \"NAME\" : \"" << jsonNames[i] << "\"\n"
                << "         }" << (i + 1 < jsonNames.size() ? "," : "") << "\n";
        }
        out << "      ]\n";
    }
    out << "   }\n"
        << "}\n";
    return out.str();
}

} // namespace testsupport
