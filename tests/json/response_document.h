#pragma once

#include "json/value.h"

#include <string>
#include <vector>

namespace pellorin_test {

// The response tree, built the way the entry builds it: nodes filled first, then stored
// into response and root, the error member last.
inline Json::Value buildResponse(int errorCode, const std::vector<std::u16string>& names) {
    Json::Value root;
    Json::Value error;
    Json::Value response;
    Json::Value nodes(Json::ValueKind::Array);
    for (const std::u16string& name : names) {
        Json::Value node;
        node[u"NAME"] = Json::Value(name.c_str());
        nodes.append(node);
    }
    response[u"NODES"] = nodes;
    root[u"RESPONSE"] = response;
    error[u"ERROR_CODE"] = Json::Value(errorCode);
    root[u"ERROR"] = error;
    return root;
}

} // namespace pellorin_test
