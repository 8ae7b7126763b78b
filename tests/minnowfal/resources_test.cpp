#include "platform/minnowfal/resources.h"

#include "tests/dursavel/descriptors.h"
#include "tests/dursavel/forked_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace {

// The child reports loadResource's result in its exit code, since its standard output may
// be what the case takes away.
int LoadResultWith(void (*prepare)()) {
    const contest::ForkedRun run = contest::RunForked({}, "", [prepare] {
        prepare();
        const bool loaded = loadResource();
        if (loaded) {
            freeResource();
        }
        std::_Exit(loaded ? 10 : 11);
    });
    return run.exitCode;
}

TEST(Resources, ReadyWhenStandardOutputIsOpen) {
    EXPECT_EQ(LoadResultWith([] {}), 10);
}

TEST(Resources, NotReadyWhenStandardOutputIsClosed) {
    EXPECT_EQ(LoadResultWith([] { contest::CloseDescriptor(1); }), 11);
}

TEST(Resources, NotReadyWhenStandardOutputIsReadOnly) {
    EXPECT_EQ(LoadResultWith([] {
                  const int fd = contest::OpenNullForReading();
                  contest::Redirect(fd, 1);
                  contest::CloseDescriptor(fd);
              }),
              11);
}

// The response's line ends go out as written: on Windows a CGI program's standard output
// starts in text mode, which would make every "\n" a "\r\n".
TEST(Resources, StandardOutputTakesTheBytesAsWritten) {
    const contest::ForkedRun run = contest::RunForked({}, "", [] {
        if (!loadResource()) {
            std::_Exit(11);
        }
        std::cout << "Pragma: no-cache\n\n{\r\n\t\"A\": 1\n}\n";
        freeResource();
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "Pragma: no-cache\n\n{\r\n\t\"A\": 1\n}\n");
}

// A web client that hangs up early closes the pipe the program answers into: writing the
// rest of the response must fail, not kill the program (its exit status is always 0).
TEST(Resources, AReaderThatHasGoneDoesNotKillTheWriter) {
    const contest::ForkedRun run = contest::RunForked({}, "", [] {
        int gone[2];
        if (!contest::MakePipe(gone)) {
            std::_Exit(12);
        }
        contest::CloseDescriptor(gone[0]);
        contest::Redirect(gone[1], 1);
        contest::CloseDescriptor(gone[1]);
        if (!loadResource()) {
            std::_Exit(11);
        }
        const bool written = contest::WriteTo(1, "x", 1) == 1;
        std::_Exit(written ? 13 : 10);
    });
    EXPECT_EQ(run.exitCode, 10);
}

} // namespace
