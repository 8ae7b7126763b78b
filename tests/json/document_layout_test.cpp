// The response documents and the array example, laid out byte for byte.
#include "tests/json/response_document.h"
#include "json/styled_writer.h"
#include "json/value.h"

#include "tests/json/case_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row: the tree that buildResponse makes from errorCode and names must print exactly as
// expected.
struct DocumentCase {
    const char* name;
    int errorCode;
    std::vector<std::u16string> names;
    std::u16string expected;
};

// Rows print by name, so gtest shows neither the vector nor the long expected text.
PELLORIN_PRINT_CASE_AS_NAME(DocumentCase)

class ResponseLayout : public testing::TestWithParam<DocumentCase> {};

TEST_P(ResponseLayout, LaysOutByteForByte) {
    const DocumentCase& c = GetParam();
    // buildResponse stores RESPONSE before ERROR, yet every expected text prints ERROR first:
    // members come out in key order, not in the order they were stored.
    const Json::Value root = pellorin_test::buildResponse(c.errorCode, c.names);
    Json::StyledWriter writer;
    // Compares whole strings, so any difference in indentation, spacing around " : ", or the final
    // newline fails.
    EXPECT_EQ(writer.write(root), c.expected);
}

// TwoNames shows an array of objects laid out one element per line with three-space indent steps.
// Failure and EmptySuccess differ only in the code, and both keep an empty NODES as [] on its
// member line. The last row checks that equal names are not merged, that a quote and a backslash
// are escaped, and that é passes through unescaped.
INSTANTIATE_TEST_SUITE_P(Documents, ResponseLayout,
                         testing::Values(DocumentCase{"TwoNames",
                                                      0,
                                                      {u"CORP", u"LAB"},
                                                      u"{\n"
                                                      u"   \"ERROR\" : {\n"
                                                      u"      \"ERROR_CODE\" : 0\n"
                                                      u"   },\n"
                                                      u"   \"RESPONSE\" : {\n"
                                                      u"      \"NODES\" : [\n"
                                                      u"         {\n"
                                                      u"            \"NAME\" : \"CORP\"\n"
                                                      u"         },\n"
                                                      u"         {\n"
                                                      u"            \"NAME\" : \"LAB\"\n"
                                                      u"         }\n"
                                                      u"      ]\n"
                                                      u"   }\n"
                                                      u"}\n"},
                                         DocumentCase{"Failure",
                                                      -1,
                                                      {},
                                                      u"{\n"
                                                      u"   \"ERROR\" : {\n"
                                                      u"      \"ERROR_CODE\" : -1\n"
                                                      u"   },\n"
                                                      u"   \"RESPONSE\" : {\n"
                                                      u"      \"NODES\" : []\n"
                                                      u"   }\n"
                                                      u"}\n"},
                                         DocumentCase{"EmptySuccess",
                                                      0,
                                                      {},
                                                      u"{\n"
                                                      u"   \"ERROR\" : {\n"
                                                      u"      \"ERROR_CODE\" : 0\n"
                                                      u"   },\n"
                                                      u"   \"RESPONSE\" : {\n"
                                                      u"      \"NODES\" : []\n"
                                                      u"   }\n"
                                                      u"}\n"},
                                         // Equal names stay separate elements; names are escaped.
                                         DocumentCase{"EqualAndEscapedNames",
                                                      0,
                                                      {u"A\"B", u"A\"B", u"C\\D\u00e9"},
                                                      u"{\n"
                                                      u"   \"ERROR\" : {\n"
                                                      u"      \"ERROR_CODE\" : 0\n"
                                                      u"   },\n"
                                                      u"   \"RESPONSE\" : {\n"
                                                      u"      \"NODES\" : [\n"
                                                      u"         {\n"
                                                      u"            \"NAME\" : \"A\\\"B\"\n"
                                                      u"         },\n"
                                                      u"         {\n"
                                                      u"            \"NAME\" : \"A\\\"B\"\n"
                                                      u"         },\n"
                                                      u"         {\n"
                                                      u"            \"NAME\" : \"C\\\\D\u00e9\"\n"
                                                      u"         }\n"
                                                      u"      ]\n"
                                                      u"   }\n"
                                                      u"}\n"}),
                         pellorin_test::caseName<DocumentCase>);

// A non-empty object inside an array forces the array onto several lines: the object is indented
// three spaces and its member six, five lines in all.
TEST(ArrayLayout, RootArrayOfOneObjectIsFiveLines) {
    Json::Value node;
    node[u"NAME"] = Json::Value(u"CORP");
    Json::Value root(Json::ValueKind::Array);
    root.append(node);
    Json::StyledWriter writer;
    EXPECT_EQ(writer.write(root), u"[\n"
                                  u"   {\n"
                                  u"      \"NAME\" : \"CORP\"\n"
                                  u"   }\n"
                                  u"]\n");
}

} // namespace
