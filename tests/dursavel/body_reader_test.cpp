/*
 * Checks dursavel::ReadBody against a pipe owned by the fixture. The test writes into fds_[1] and
 * reads from fds_[0]. ReadBody must stop at the length it is given, return early when input ends,
 * give up after the timeout even while bytes keep trickling in, and deliver a body of
 * kMaxContentLength whole. Writer threads play a slow peer or a large one, so the test thread
 * never blocks on a full pipe. The time limits are loose upper bounds, but they still tell a
 * timeout apart from an end of input.
 */
#include "platform/dursavel/request.h"

#include "tests/dursavel/descriptors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class BodyReader : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(contest::MakePipe(fds_)); }
    // Only ends that are still open get closed, because CloseWriter sets fds_[1] to -1 once it has
    // closed it.
    void TearDown() override {
        for (int fd : fds_) {
            if (fd >= 0) {
                contest::CloseDescriptor(fd);
            }
        }
    }
    void Write(const std::string& data) {
        ASSERT_EQ(contest::WriteTo(fds_[1], data.data(), data.size()),
                  static_cast<long>(data.size()));
    }
    void CloseWriter() {
        contest::CloseDescriptor(fds_[1]);
        fds_[1] = -1;
    }
    int Reader() const { return fds_[0]; }

    // -1 marks an end that is closed or was never opened; SetUp fills both ends from the pipe.
    int fds_[2] = {-1, -1};
};

TEST_F(BodyReader, NeverReadsPastTheLength) {
    Write("b=2&c=3");
    // The first read takes 3 of the 7 bytes. The second asks for 100 but gets only the rest,
    // "&c=3", once the writer is closed, which shows the first read consumed nothing past its
    // length.
    EXPECT_EQ(dursavel::ReadBody(Reader(), 3, 1s), "b=2");
    CloseWriter();
    EXPECT_EQ(dursavel::ReadBody(Reader(), 100, 1s), "&c=3");
}

TEST_F(BodyReader, ZeroLengthReadsNothing) {
    Write("b=2");
    // A length of 0 returns without consuming anything, so the next read still sees all three
    // bytes.
    EXPECT_EQ(dursavel::ReadBody(Reader(), 0, 1s), "");
    EXPECT_EQ(dursavel::ReadBody(Reader(), 3, 1s), "b=2");
}

TEST_F(BodyReader, AShortBodyGivesWhatArrivedAtItsEnd) {
    Write("b=2");
    CloseWriter();
    const auto start = Clock::now();
    EXPECT_EQ(dursavel::ReadBody(Reader(), 100, 10s), "b=2");
    // The writer is closed, so end of input must end the read long before the 10 s timeout.
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(BodyReader, AStalledPeerIsLeftAfterTheTimeout) {
    Write("b=2");
    const auto start = Clock::now();
    // The writer stays open, so only the 200 ms timeout can end the read: the lower bound shows it
    // waited, and the upper bound shows it did not hang.
    EXPECT_EQ(dursavel::ReadBody(Reader(), 100, 200ms), "b=2");
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 3s);
}

TEST_F(BodyReader, ATricklingPeerCannotStretchTheTimeout) {
    std::atomic<bool> stop{false};
    // The thread writes one byte every 20 ms, far short of the 100000 asked for, so only the 300
    // ms limit can end the read; finishing under 2 s shows the steady trickle does not keep it
    // waiting.
    std::thread trickle([&] {
        while (!stop) {
            if (contest::WriteTo(fds_[1], "x", 1) != 1) {
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    const auto start = Clock::now();
    const std::string body = dursavel::ReadBody(Reader(), 100000, 300ms);
    const auto took = Clock::now() - start;
    // The thread is stopped and joined before TearDown closes fds_[1], so it never writes to a
    // closed descriptor.
    stop = true;
    trickle.join();
    EXPECT_FALSE(body.empty());
    EXPECT_LT(took, 2s);
}

TEST_F(BodyReader, ALargeBodyArrivesWhole) {
    const std::string data(dursavel::kMaxContentLength, 'z');
    // The body is written from a thread in a loop, because it may be larger than the pipe can hold
    // at once and writing it all before reading could block.
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < data.size()) {
            const long n = contest::WriteTo(fds_[1], data.data() + done, data.size() - done);
            if (n <= 0) {
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    });
    const std::string body = dursavel::ReadBody(Reader(), data.size(), 10s);
    writer.join();
    EXPECT_EQ(body.size(), data.size());
    EXPECT_EQ(body, data);
}

TEST(BodyReaderWithoutInput, AClosedDescriptorGivesNothing) {
    int fds[2];
    ASSERT_TRUE(contest::MakePipe(fds));
    contest::CloseDescriptor(fds[0]);
    contest::CloseDescriptor(fds[1]);
    const auto start = Clock::now();
    // Both ends are closed, so ReadBody must return an empty string at once rather than wait out
    // the 5 s timeout.
    EXPECT_EQ(dursavel::ReadBody(fds[0], 10, 5s), "");
    EXPECT_LT(Clock::now() - start, 1s);
}

} // namespace
