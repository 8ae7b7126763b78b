// Setting up the facility: the module and executable names, the base directory, and the
// loader of the optional trace library.
#include "debug/dbg_State.h"
#include "debug/dbg_Trace.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr DWORD kPathChars = 260;
constexpr int kAnsiNameBytes = 260;
constexpr int kAnsiModuleBytes = 1024;

// The trace library's set-up export: configuration path, build date, build time.
using InitDebugFunction = int (*)(const char*, const char*, const char*);

char g_szModuleNameAnsi[kAnsiModuleBytes] = {};

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

int AnsiBytesFor(const char16_t* text, int count) {
    return count == 0 ? 0
                      : WideCharToMultiByte(CP_ACP, 0, text, count, nullptr, 0, nullptr, nullptr);
}

// Converts `text` to the ANSI code page into out[outSize], NUL-terminated. A text that does not
// fit is cut to its longest prefix of whole characters that does.
void ToAnsi(const char16_t* text, char* out, int outSize) {
    out[0] = '\0';
    if (text == nullptr) {
        return;
    }
    const int limit = outSize - 1;
    int count = static_cast<int>(std::min<std::size_t>(std::char_traits<char16_t>::length(text),
                                                       static_cast<std::size_t>(limit)));
    if (AnsiBytesFor(text, count) > limit) {
        // Bytes grow with the characters taken: find the longest prefix that fits.
        int lo = 0;
        int hi = count;
        while (lo < hi) {
            const int mid = lo + (hi - lo + 1) / 2;
            if (AnsiBytesFor(text, mid) <= limit) {
                lo = mid;
            } else {
                hi = mid - 1;
            }
        }
        count = lo;
    }
    if (count > 0 && IsHighSurrogate(text[count - 1])) {
        --count; // never half a character
    }
    const int written =
        count == 0 ? 0 : WideCharToMultiByte(CP_ACP, 0, text, count, out, limit, nullptr, nullptr);
    out[std::max(written, 0)] = '\0';
}

// The executable's full path through the ANSI interface; empty when it cannot be had whole.
std::string_view ExecutablePath(char (&path)[kPathChars]) {
    const DWORD length = GetModuleFileNameA(nullptr, path, kPathChars);
    if (length == 0 || length >= kPathChars) {
        return {}; // failed, or cut to fit
    }
    return {path, length};
}

// `base` followed by `name`, if the whole fits a path buffer with its NUL.
bool JoinPath(std::string_view base, const char* name, std::string& out) {
    out.assign(base).append(name);
    return out.size() < kPathChars;
}

} // namespace

void dbg_GetExeName(char16_t* exeName) {
    exeName[0] = u'\0';
    char path[kPathChars] = {};
    const std::string_view full = ExecutablePath(path);
    if (full.empty()) {
        return;
    }
    const std::size_t slash = full.rfind('\\');
    const char* name = slash == std::string_view::npos ? path : path + slash + 1;
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, exeName, kDbgExeNameChars) == 0) {
        exeName[0] = u'\0';
    }
}

bool dbg_LoadTraceLibrary(const char* configurationPath, const char* libraryPath,
                          const char* moduleNameAnsi, bool doNotLoad) {
    if (g_pfnLoaderTestSink != nullptr) {
        g_pfnLoaderTestSink(configurationPath, libraryPath, moduleNameAnsi, doNotLoad);
    }
    g_szModuleNameAnsi[0] = '\0';
    if (moduleNameAnsi != nullptr) {
        std::strncat(g_szModuleNameAnsi, moduleNameAnsi, kAnsiModuleBytes - 1);
    }
    // The prefix carries the name as it comes back from the ANSI code page.
    char16_t wide[kAnsiModuleBytes] = {};
    if (MultiByteToWideChar(CP_ACP, 0, g_szModuleNameAnsi, -1, wide, kAnsiModuleBytes) == 0) {
        wide[0] = u'\0';
    }
    const std::size_t converted = std::char_traits<char16_t>::length(wide);
    std::size_t length = std::min<std::size_t>(converted, kDbgModuleNameChars - 2);
    if (length < converted && length > 0 && IsHighSurrogate(wide[length - 1])) {
        --length; // never half a character
    }
    std::fill(std::begin(g_szModuleName), std::end(g_szModuleName), u'\0');
    std::copy_n(wide, length, g_szModuleName);

    if (doNotLoad) {
        return false;
    }
    if (g_hTraceLib != nullptr) {
        FreeLibrary(g_hTraceLib);
    }
    g_pfnInitDebugWithIni = nullptr;
    g_pfnTraceW0200 = nullptr;
    g_pfnTraceW = nullptr;
    g_hTraceLib = LoadLibraryA(libraryPath);
    if (g_hTraceLib == nullptr) {
        return false;
    }
    bool initialised = false;
    g_pfnInitDebugWithIni = GetProcAddress(g_hTraceLib, "SD_InitDebug_with_Ini_0200");
    if (g_pfnInitDebugWithIni != nullptr) {
        const auto initDebug = reinterpret_cast<InitDebugFunction>(
            reinterpret_cast<void (*)()>(g_pfnInitDebugWithIni));
        initDebug(configurationPath, __DATE__, __TIME__);
        initialised = true;
    }
    g_pfnTraceW0200 = GetProcAddress(g_hTraceLib, "SD_TraceW_0200");
    g_pfnTraceW = GetProcAddress(g_hTraceLib, "SD_TraceW");
    return initialised;
}

bool dbg_Init(const char16_t* iniFileName, const char16_t* libraryFileName, int levelsUp,
              const char16_t* moduleName, bool libraryInBaseDir) {
    std::fill(std::begin(g_szModuleName), std::end(g_szModuleName), u'\0');
    if (moduleName != nullptr) {
        // A longer name is cut to the buffer.
        const std::size_t length = std::char_traits<char16_t>::length(moduleName);
        std::copy_n(moduleName, std::min<std::size_t>(length, kDbgModuleNameChars - 1),
                    g_szModuleName);
    }
    dbg_GetExeName(g_szExeName);

    char iniAnsi[kAnsiNameBytes];
    char libraryAnsi[kAnsiNameBytes];
    char moduleAnsi[kAnsiModuleBytes];
    ToAnsi(iniFileName, iniAnsi, kAnsiNameBytes);
    ToAnsi(libraryFileName, libraryAnsi, kAnsiNameBytes);
    ToAnsi(moduleName != nullptr ? g_szModuleName : nullptr, moduleAnsi, kAnsiModuleBytes);

    char path[kPathChars] = {};
    const std::string_view full = ExecutablePath(path);
    if (full.empty() || levelsUp < 0) {
        return false;
    }
    // The (levelsUp + 1)-th backslash from the end closes the base directory.
    std::int64_t backslashesLeft = std::int64_t{levelsUp} + 1;
    std::size_t end = full.size();
    while (backslashesLeft > 0) {
        if (end == 0) {
            return false; // too few backslashes
        }
        end = full.rfind('\\', end - 1);
        if (end == std::string_view::npos) {
            return false;
        }
        --backslashesLeft;
    }
    const std::string_view base = full.substr(0, end + 1);

    // Paths that would not fit their 260-byte buffers are refused.
    std::string configurationPath;
    std::string libraryPath;
    if (!JoinPath(base, iniAnsi, configurationPath) ||
        !JoinPath(libraryInBaseDir ? base : std::string_view{}, libraryAnsi, libraryPath)) {
        return false;
    }
    dbg_LoadTraceLibrary(configurationPath.c_str(), libraryPath.c_str(), moduleAnsi, true);
    return true;
}

void dbg_Unload() {
    if (g_hTraceLib != nullptr) {
        FreeLibrary(g_hTraceLib);
        g_hTraceLib = nullptr; // the route is no longer ready; the export addresses stay
    }
}
