// Pellorin: the CGI program behind the console's list of NT domains. One run answers one
// request: it asks the command-handler service for the domain names and writes them as a
// JSON document in UTF-8. Every path returns 0.
#include <iostream>
#include <string>
#include <utility>

#include "cmd/cmdao_OutputCmd.h"
#include "debug/dbg_Trace.h"
#include "platform/dursavel/console_common.h"
#include "platform/minnowfal/output_stream_converter.h"
#include "platform/minnowfal/resources.h"
#include "json/styled_writer.h"
#include "json/value.h"

namespace {

constexpr auto kUtf8 = static_cast<CharEncoding>(4);

// Headers, then the document: {"ERROR": {"ERROR_CODE": 0 | -1}, "RESPONSE": {"NODES": [...]}}.
void Answer() {
    OutputStreamConverter out(kUtf8, &std::cout);
    out << u"Content-type: text/plain;charset=utf-8\n";
    out << u"Pragma: no-cache\n\n";

    int errorCode = 0;
    Json::Value root(Json::ValueKind::Null);
    Json::Value error(Json::ValueKind::Null);
    Json::Value response(Json::ValueKind::Null);
    Json::Value nodes(Json::ValueKind::Array);

    // Each name becomes its node as it is cut from the answer; the values are moved into
    // place, since none is used again.
    const bool answered = cmdao_GetNTDomain([&nodes](const char16_t* name) {
        Json::Value node(Json::ValueKind::Null);
        node[u"NAME"] = Json::Value(name); // up to the name's first NUL
        nodes.append(std::move(node));
    });
    if (!answered) {
        errorCode = -1;
    }
    response[u"NODES"] = std::move(nodes);
    root[u"RESPONSE"] = std::move(response);
    error[u"ERROR_CODE"] = Json::Value(errorCode);
    root[u"ERROR"] = std::move(error);

    // Written as it is laid out, in large pieces: the document is never held whole.
    Json::StyledWriter writer;
    writer.writeTo(root, [&out](const std::u16string& piece) { out << piece.c_str(); });
    out.flush();

    dbg_Unload();
    freeResource();
}

} // namespace

int main() {
    CConsoleCommon console(0, nullptr, 0, true, nullptr, nullptr);
    if (!loadResource()) {
        return 0;
    }
    dbg_Init(u"zamdebug.ini", u"kxdbg20.dll", 2, u"Pellorin", false);
    dbg_Trace(68, u".\\Pellorin", 42, u"Pellorin");
    if (!console.IsInitSuccessful()) {
        // The console library writes the whole error response itself.
        console.Flush(nullptr, nullptr, false);
        return 0;
    }
    Answer();
    return 0;
}
