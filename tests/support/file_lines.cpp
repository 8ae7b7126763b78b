#include "tests/support/file_lines.h"

#include <fstream>
#include <istream>
#include <sstream>

namespace testsupport {
namespace {

std::vector<std::string> LinesOf(std::istream& in) {
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace

std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path);
    return LinesOf(in);
}

std::vector<std::string> TextLines(const std::string& text) {
    std::istringstream in(text);
    return LinesOf(in);
}

} // namespace testsupport
