// The response document for arbitrary names: built as the entry builds it, laid out by the
// styled writer, converted to UTF-8. The output must be one strict JSON text in well-formed
// UTF-8 that gives back every name (a lone surrogate as U+FFFD). The input is UTF-16LE
// names separated by NUL; the first byte picks the error code.
#include "fuzz/fuzz_check.h"
#include "tests/strict_json/strict_json.h"
#include "json/styled_writer.h"
#include "platform/minnowfal/utf_converter.h"
#include "tests/json/response_document.h"

using fuzzcheck::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const int errorCode = (data[0] & 1) != 0 ? -1 : 0;
    std::u16string text;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    }
    std::vector<std::u16string> names;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find(u'\0', start), text.size());
        names.push_back(text.substr(start, end - start));
        start = end + 1;
    }

    Json::StyledWriter writer;
    const std::string output =
        UTFConverter::ToUtf8(writer.write(pellorin_test::buildResponse(errorCode, names)));
    const std::optional<strictjson::Value> document = strictjson::Parse(output);
    Check(document.has_value());
    const strictjson::Value* error = document->Member("ERROR");
    Check(error != nullptr && error->Member("ERROR_CODE") != nullptr);
    Check(error->Member("ERROR_CODE")->text == std::to_string(errorCode));
    const strictjson::Value* response = document->Member("RESPONSE");
    Check(response != nullptr);
    const strictjson::Value* nodes = response->Member("NODES");
    Check(nodes != nullptr && nodes->kind == strictjson::Value::Kind::Array);
    Check(nodes->items.size() == names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const strictjson::Value* name = nodes->items[i].Member("NAME");
        Check(name != nullptr && name->kind == strictjson::Value::Kind::String);
        Check(name->text == strictjson::ExpectedUtf8(names[i]));
    }
    return 0;
}
