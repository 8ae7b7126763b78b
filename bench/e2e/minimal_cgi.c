/* The floor for a CGI run: a static program that writes the response Pellorin gives for the
 * command-handler stand-in's sample list, headers and document, with one write. */
#include <unistd.h>

static const char kResponse[] = "Content-type: text/plain;charset=utf-8\n"
                                "Pragma: no-cache\n"
                                "\n"
                                "{\n"
                                "   \"ERROR\" : {\n"
                                "      \"ERROR_CODE\" : 0\n"
                                "   },\n"
                                "   \"RESPONSE\" : {\n"
                                "      \"NODES\" : [\n"
                                "         {\n"
                                "            \"NAME\" : \"CORP\"\n"
                                "         },\n"
                                "         {\n"
                                "            \"NAME\" : \"LAB\"\n"
                                "         },\n"
                                "         {\n"
                                "            \"NAME\" : \"Z\xC3\x9CRICH\"\n"
                                "         }\n"
                                "      ]\n"
                                "   }\n"
                                "}\n";

int main(void) {
    const size_t size = sizeof kResponse - 1;
    return write(STDOUT_FILENO, kResponse, size) == (ssize_t)size ? 0 : 1;
}
