// Pellorin's whole standard output for a run, byte for byte, built independently of it.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The headers and the document for `errorCode` and the names as they appear in JSON
// (already escaped, UTF-8).
std::string ExpectedResponse(int errorCode, const std::vector<std::string>& jsonNames);

} // namespace testsupport
