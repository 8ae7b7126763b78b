// A fixture that gives each test the facility at its start values, its own pipe directory
// and a view of what dbg_TraceLib reports.
#pragma once

#include "debug/dbg_State.h"
#include "tests/support/pipe_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct TraceLibReport {
    int level;
    std::u16string source;
    int line;
    std::u16string message;
};

// Every test-state reset goes through here: names empty, route on, counters zero, no library,
// no "no log server" report yet, real clock and module path.
void ResetTraceState();

// Text through this machine's ANSI code page, as the facility converts names: UTF-8 on
// POSIX, the system locale's page on Windows.
std::string ToAnsiPage(const std::u16string& text);
std::u16string FromAnsiPage(const std::string& text);

class TraceFixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // What dbg_TraceLib handed to the trace-library route since SetUp.
    static std::vector<TraceLibReport>& Reports();

    // Builds a message through dbg_Emit on the trace-library route and returns it.
    static std::u16string EmitMessage(const char16_t* format, ...);

    testsupport::ScopedPipeDir pipeDir_;
};
