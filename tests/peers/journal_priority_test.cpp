// Which journal priority each record gets: `journalctl -p warning` must list the failures
// and nothing a run traces as a matter of course.
#include "peers/logserver/journal_entry.h"

#include <gtest/gtest.h>

namespace logserver {
namespace {

struct PriorityCase {
    std::int32_t level;
    const char16_t* source;
    std::int32_t line;
    int priority;
};

TEST(JournalPriority, FailuresAreWarningsOrWorseRoutineTracesAreNot) {
    const PriorityCase cases[] = {
        {2, u".\\pipe_Server", 527, 3},    // an exception caught
        {5, u".\\pipe_Util", 66, 4},       // the service's pipe did not open
        {5, u".\\pipe_Server", 127, 4},    // the reply pipe could not be made
        {5, u".\\pipe_Server", 226, 7},    // every wait's time-out
        {5, u".\\pipe_Server", 247, 7},    // every wait's result
        {5, u".\\elsewhere", 226, 4},      // the same lines of another source are failures
        {8, u".\\cmdao_OutputCmd", 27, 6}, // the command sent
        {68, u".\\Pellorin", 42, 7},       // the banner
        {3, u".\\Pellorin", 1, 5},         // a level nobody documented
    };
    for (const PriorityCase& c : cases) {
        const LogRecord record{1, 2, 3, c.level, c.source, c.line, u"message"};
        EXPECT_EQ(SyslogPriority(record), c.priority) << c.level << " " << c.line;
    }
}

} // namespace
} // namespace logserver
