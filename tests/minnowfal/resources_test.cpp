#include "platform/minnowfal/resources.h"

#include "tests/dursavel/forked_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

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
        ::_exit(loaded ? 10 : 11);
    });
    return run.exitCode;
}

TEST(Resources, ReadyWhenStandardOutputIsOpen) {
    EXPECT_EQ(LoadResultWith([] {}), 10);
}

TEST(Resources, NotReadyWhenStandardOutputIsClosed) {
    EXPECT_EQ(LoadResultWith([] { ::close(1); }), 11);
}

TEST(Resources, NotReadyWhenStandardOutputIsReadOnly) {
    EXPECT_EQ(LoadResultWith([] {
                  const int fd = ::open("/dev/null", O_RDONLY);
                  ::dup2(fd, 1);
                  ::close(fd);
              }),
              11);
}

// A web client that hangs up early closes the pipe the program answers into: writing the
// rest of the response must fail, not kill the program (its exit status is always 0).
TEST(Resources, AReaderThatHasGoneDoesNotKillTheWriter) {
    const contest::ForkedRun run = contest::RunForked({}, "", [] {
        int gone[2];
        if (::pipe(gone) != 0) {
            ::_exit(12);
        }
        ::close(gone[0]);
        ::dup2(gone[1], 1);
        ::close(gone[1]);
        if (!loadResource()) {
            ::_exit(11);
        }
        const bool written = ::write(1, "x", 1) == 1;
        ::_exit(written ? 13 : 10);
    });
    EXPECT_EQ(run.exitCode, 10);
}

} // namespace
