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

} // namespace
