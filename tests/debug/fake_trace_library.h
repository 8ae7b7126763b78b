// A stand-in for the maker's trace library, loaded by tests through LoadLibraryA. It keeps
// what it was called with where the test can read it back.
#pragma once

#include <cstdint>
#include <string>

struct FakeTraceLibraryState {
    int initCalls = 0;
    std::string configurationPath;
    std::string buildDate;
    std::string buildTime;
    int traceCalls = 0;
    std::int32_t reserved[3] = {-1, -1, -1};
    std::u16string sourceFile;
    std::int32_t line = 0;
    std::int32_t level = 0;
    std::u16string message;
};

// Exported as "FakeTraceLibrary_State".
using FakeTraceLibraryStateFunction = FakeTraceLibraryState* (*)();
