// The lines of a text file as it is now (none when it cannot be read): what the tests read
// back from the services' outputs.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

std::vector<std::string> FileLines(const std::string& path);

// The lines of a text (a program's output, say).
std::vector<std::string> TextLines(const std::string& text);

} // namespace testsupport
