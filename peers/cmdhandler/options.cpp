#include "peers/cmdhandler/options.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "peers/cmdhandler/reply_text.h"
#include "peers/common/text.h"

namespace cmdhandler {

const char* const kUsage =
    "usage: cmdhandler [--source directory | --source sample | --domains FILE]\n"
    "                  [--refresh-s N] [--max-age-s N] [--lookup-limit-s N]\n"
    "                  [--instances N] [--max-answers N] [--drain-ms N]\n"
    "  --source directory  the host's own domain and the domains it trusts, from the\n"
    "                      directory (winbind; on Windows the domain trusts): the default\n"
    "  --source sample     a built-in sample list (CORP, LAB, ZÜRICH), for demonstrations\n"
    "  --domains FILE      domain names, UTF-8, one a line\n"
    "  --refresh-s N       ask the directory again every N s (default 60)\n"
    "  --max-age-s N       serve a directory list for at most N s after it was had\n"
    "                      (default 600); without a newer one runs answer -1\n"
    "  --lookup-limit-s N  a lookup of the directory unanswered after N s counts as failed\n"
    "                      (default 30)\n"
    "  --instances N       pipe instances served at once (1..63; default 8)\n"
    "  --max-answers N     answers running at once; more commands are refused (default 32)\n"
    "  --drain-ms N        on stop, time for the answers under way before they are cut\n"
    "                      (default 20000)\n"
    "for testing callers:\n"
    "  --raw-reply FILE    send the file's bytes verbatim as every reply\n"
    "  --hang              take each command and never connect back\n"
    "  --delay-ms N        wait N ms before answering\n"
    "  --chunk N           messages of whole lines, N bytes at most (1..1024; default\n"
    "                      1024); a longer line goes alone\n"
    "  --pause-ms N        wait N ms between two messages of a reply\n"
    "  --die-in-message    after the reply, start one more large message and get killed\n"
    "                      while it is on its way\n";

namespace {

std::optional<std::string> FileBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

std::optional<Options> ParseArguments(int argc, char** argv) {
    Options options;
    bool sourceGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--hang" || arg == "--die-in-message") {
            (arg == "--hang" ? options.hang : options.dieInMessage) = true;
            continue;
        }
        if (value == nullptr) {
            return std::nullopt;
        }
        ++i;
        std::optional<unsigned long> n;
        std::optional<std::string> content;
        if (arg == "--source" || arg == "--domains") {
            if (sourceGiven) {
                std::fprintf(stderr, "one source only: --source or --domains, once\n");
                return std::nullopt;
            }
            sourceGiven = true;
            if (arg == "--domains") {
                if (!(content = FileBytes(value))) {
                    return std::nullopt;
                }
                options.source = Source::File;
                options.domainsPath = value;
                options.fileNames = NamesOfFile(*content);
            } else if (std::string(value) == "directory" || std::string(value) == "sample") {
                options.source = value[0] == 'd' ? Source::Directory : Source::Sample;
            } else {
                return std::nullopt;
            }
        } else if (arg == "--raw-reply") {
            if (!(options.rawReply = FileBytes(value))) {
                return std::nullopt;
            }
        } else if (arg == "--refresh-s" && (n = peers::ParseNumber(value, 1, 86400))) {
            options.times.refresh = std::chrono::seconds(*n);
        } else if (arg == "--max-age-s" && (n = peers::ParseNumber(value, 1, 30 * 86400))) {
            options.times.maxAge = std::chrono::seconds(*n);
        } else if (arg == "--lookup-limit-s" && (n = peers::ParseNumber(value, 1, 3600))) {
            options.times.lookupLimit = std::chrono::seconds(*n);
        } else if (arg == "--delay-ms" && (n = peers::ParseNumber(value, 0, 3600000))) {
            options.delayMs = static_cast<unsigned>(*n);
        } else if (arg == "--chunk" && (n = peers::ParseNumber(value, 1, 1024))) {
            options.chunk = static_cast<DWORD>(*n);
        } else if (arg == "--pause-ms" && (n = peers::ParseNumber(value, 0, 3600000))) {
            options.pauseMs = static_cast<unsigned>(*n);
        } else if (arg == "--instances" && (n = peers::ParseNumber(value, 1, 63))) {
            options.instances = static_cast<DWORD>(*n);
        } else if (arg == "--max-answers" && (n = peers::ParseNumber(value, 1, 10000))) {
            options.maxAnswers = static_cast<int>(*n);
        } else if (arg == "--drain-ms" && (n = peers::ParseNumber(value, 0, 60000))) {
            options.drainMs = static_cast<unsigned>(*n);
        } else {
            return std::nullopt;
        }
    }
    return options;
}

} // namespace cmdhandler
