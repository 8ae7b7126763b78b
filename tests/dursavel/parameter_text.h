// Parameters written as "name=value" in UTF-8, so that cases read as plain text.
#pragma once

#include "platform/dursavel/request.h"
#include "platform/minnowfal/utf_converter.h"

#include <string>
#include <vector>

namespace contest {

inline std::vector<std::string> AsText(const std::vector<dursavel::Parameter>& parameters) {
    std::vector<std::string> text;
    for (const dursavel::Parameter& parameter : parameters) {
        text.push_back(UTFConverter::ToUtf8(parameter.name) + "=" +
                       UTFConverter::ToUtf8(parameter.value));
    }
    return text;
}

} // namespace contest
