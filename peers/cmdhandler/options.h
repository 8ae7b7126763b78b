// The service's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "peers/cmdhandler/domain_cache.h"
#include "platform/win32/win32.h"

namespace cmdhandler {

enum class Source { Directory, Sample, File };

struct Options {
    Source source = Source::Directory; // production's: the host's real domains
    std::string domainsPath;           // Source::File
    std::vector<std::u16string> fileNames;
    CacheTimes times;
    std::optional<std::string> rawReply; // the bytes of every answer, verbatim
    bool hang = false;
    unsigned delayMs = 0;
    DWORD chunk = 1024;
    unsigned pauseMs = 0;
    bool dieInMessage = false;
    DWORD instances = 8;
    int maxAnswers = 32;
    unsigned drainMs = 20000; // on stop, for the answers under way
};

extern const char* const kUsage;

// Nothing, and said on standard error, when the arguments are wrong or a file cannot be read.
std::optional<Options> ParseArguments(int argc, char** argv);

} // namespace cmdhandler
