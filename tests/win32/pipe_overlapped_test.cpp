// Overlapped reads and writes: at-once completion, pending operations that one thread
// drives by waiting on their events, GetOverlappedResult, and cancels.
#include "tests/win32/pipe_fixture.h"

#include <chrono>
#include <gmock/gmock.h>
#include <thread>

namespace {

using namespace win32test;
using Clock = std::chrono::steady_clock;

class Overlapped : public PipeTest {
protected:
    void SetUp() override {
        server = Handle(CreateServer("ov"));
        ASSERT_TRUE(server.valid());
        event = NewEvent(true); // created signalled, as the reply server does
        ov.hEvent = event.get();
    }
    void TearDown() override {
        client.Close();
        server.Close();
        PipeTest::TearDown();
    }
    void Connect(DWORD clientFlags = 0) {
        client = Handle(OpenClient("ov", clientFlags));
        ASSERT_TRUE(client.valid());
        ASSERT_FALSE(ConnectNamedPipe(server.get(), &ov));
        ASSERT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    }
    BOOL StartRead(DWORD size) {
        n = 12345;
        return ReadFile(server.get(), buffer, size, &n, &ov);
    }
    // A client write far larger than the socket buffers hold, left pending on `wov`.
    void StartStuckWrite(OVERLAPPED& wov) {
        Connect(FILE_FLAG_OVERLAPPED);
        wov.hEvent = writeEvent.get();
        DWORD written = 0;
        ASSERT_FALSE(WriteFile(client.get(), big.data(), static_cast<DWORD>(big.size()),
                               &written, &wov));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }

    Handle server;
    Handle client;
    Handle event;
    Handle writeEvent = NewEvent();
    const std::string big = std::string(8 << 20, 'x');
    OVERLAPPED ov{};
    char buffer[64] = {};
    DWORD n = 0;
};

TEST_F(Overlapped, ReadCompletesAtOnceWhenAMessageIsThere) {
    Connect();
    ASSERT_TRUE(WriteText(client.get(), "ready"));
    ResetEvent(event.get());
    EXPECT_TRUE(StartRead(sizeof buffer));
    EXPECT_EQ(std::string(buffer, n), "ready");
    EXPECT_TRUE(IsSignalled(event.get()));
    DWORD got = 0;
    EXPECT_TRUE(GetOverlappedResult(server.get(), &ov, &got, FALSE));
    EXPECT_EQ(got, 5u);
}

TEST_F(Overlapped, PartOfALongMessageCompletesAtOnceWithMoreData) {
    Connect();
    ASSERT_TRUE(WriteText(client.get(), "0123456789"));
    ResetEvent(event.get());
    EXPECT_FALSE(StartRead(4));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_TRUE(IsSignalled(event.get()));
    // The call's own count is not set on a failure; the reply server collects it through
    // GetOverlappedResult.
    DWORD got = 0;
    EXPECT_FALSE(GetOverlappedResult(server.get(), &ov, &got, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(got, 4u);
    EXPECT_TRUE(StartRead(sizeof buffer));
    EXPECT_EQ(std::string(buffer, n), "456789");
}

TEST_F(Overlapped, PendingConnectAndReadCompleteInsideTheWait) {
    // The writer is another process; this thread only waits, as the system's one thread
    // does, on the instance's event and a user object.
    Handle user = NewEvent();
    HANDLE handles[] = {event.get(), user.get()};
    DWORD got = 0;
    ASSERT_FALSE(ConnectNamedPipe(server.get(), &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(IsSignalled(event.get())); // the start reset it
    auto writer = StartPeer({"client-write", "ov", "late news"});
    ASSERT_EQ(WaitForMultipleObjects(2, handles, FALSE, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(server.get(), &ov, &got, FALSE));
    if (!StartRead(sizeof buffer)) {
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        // The message may land between the start and this look; then the read is done.
        if (!GetOverlappedResult(server.get(), &ov, &n, FALSE)) {
            EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
            ASSERT_EQ(WaitForMultipleObjects(2, handles, FALSE, 10000), WAIT_OBJECT_0);
            ASSERT_TRUE(GetOverlappedResult(server.get(), &ov, &n, FALSE));
        }
    }
    EXPECT_EQ(std::string(buffer, n), "late news");
    // Then the writer's end: a pending read completes with the broken pipe.
    if (!StartRead(sizeof buffer) && GetLastError() == ERROR_IO_PENDING) {
        ASSERT_EQ(WaitForMultipleObjects(2, handles, FALSE, 10000), WAIT_OBJECT_0);
        EXPECT_FALSE(GetOverlappedResult(server.get(), &ov, &got, FALSE));
    }
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_EQ(writer->Wait(std::chrono::seconds(10)), 0);
}

TEST_F(Overlapped, PendingReadStartedBeforeAnyDataResetsItsEvent) {
    Connect();
    ASSERT_FALSE(StartRead(sizeof buffer));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(IsSignalled(event.get()));
    DWORD got = 0;
    EXPECT_FALSE(GetOverlappedResult(server.get(), &ov, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    client.Close();
    EXPECT_EQ(WaitForSingleObject(event.get(), 5000), WAIT_OBJECT_0);
    EXPECT_FALSE(GetOverlappedResult(server.get(), &ov, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
}

// A call that fails at once leaves its event reset and its OVERLAPPED issued but never
// completed, so a loop that waits on the event blocks instead of spinning.
TEST_F(Overlapped, ReadThatFailsAtOnceNeitherSignalsNorCompletesTheOverlapped) {
    Connect();
    client.Close();
    ov.Internal = 0x1111;
    ov.InternalHigh = 0x2222;
    EXPECT_FALSE(StartRead(sizeof buffer));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_FALSE(IsSignalled(event.get()));
    EXPECT_EQ(ov.Internal, STATUS_PENDING);
    EXPECT_EQ(ov.InternalHigh, 0x2222u);
    EXPECT_EQ(WaitForSingleObject(event.get(), 50), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(Overlapped, GetOverlappedResultCanWaitForCompletion) {
    Connect();
    ASSERT_FALSE(StartRead(sizeof buffer));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    std::thread writer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        WriteText(client.get(), "waited");
    });
    DWORD got = 0;
    EXPECT_TRUE(GetOverlappedResult(server.get(), &ov, &got, TRUE));
    EXPECT_EQ(std::string(buffer, got), "waited");
    EXPECT_TRUE(IsSignalled(event.get()));
    writer.join();
}

TEST_F(Overlapped, CancelEndsAPendingReadAndLosesNothing) {
    Connect();
    ASSERT_FALSE(StartRead(sizeof buffer));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_TRUE(CancelIoEx(server.get(), &ov));
    EXPECT_TRUE(IsSignalled(event.get()));
    DWORD got = 0;
    EXPECT_FALSE(GetOverlappedResult(server.get(), &ov, &got, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(CancelIoEx(server.get(), &ov));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
    EXPECT_TRUE(CancelIo(server.get())); // nothing pending is fine for CancelIo

    ASSERT_TRUE(WriteText(client.get(), "after"));
    EXPECT_TRUE(StartRead(sizeof buffer));
    EXPECT_EQ(std::string(buffer, n), "after");
}

TEST_F(Overlapped, ClosingTheHandleEndsThePendingRead) {
    Connect();
    ASSERT_FALSE(StartRead(sizeof buffer));
    const HANDLE closed = server.get();
    server.Close();
    EXPECT_TRUE(IsSignalled(event.get()));
    // The finished operation's result lives in its OVERLAPPED, which outlives the handle.
    DWORD got = 1;
    EXPECT_FALSE(GetOverlappedResult(closed, &ov, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_EQ(got, 0u);
}

// Reads pending together take the messages in the order they were issued, whichever of
// them the waiter looks at.
class QueuedReads : public Overlapped {
protected:
    void StartBoth() {
        Connect();
        ASSERT_FALSE(StartRead(sizeof buffer));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        second.hEvent = secondEvent.get();
        ASSERT_FALSE(ReadFile(server.get(), secondBuffer, sizeof secondBuffer, &got, &second));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    std::string SecondText() const { return std::string(secondBuffer, got); }

    Handle secondEvent = NewEvent();
    OVERLAPPED second{};
    char secondBuffer[64] = {};
    DWORD got = 0;
};

TEST_F(QueuedReads, TakeMessagesInTheirOrder) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    ASSERT_TRUE(WriteText(client.get(), "one"));
    ASSERT_TRUE(WriteText(client.get(), "two"));
    ASSERT_EQ(WaitForSingleObject(secondEvent.get(), 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetOverlappedResult(server.get(), &second, &got, FALSE));
    EXPECT_EQ(SecondText(), "two");
    ASSERT_TRUE(GetOverlappedResult(server.get(), &ov, &n, TRUE));
    EXPECT_EQ(std::string(buffer, n), "one");
}

TEST_F(QueuedReads, CancellingTheFirstLeavesTheSecondWaiting) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    EXPECT_TRUE(CancelIoEx(server.get(), &ov));
    EXPECT_FALSE(GetOverlappedResult(server.get(), &ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(GetOverlappedResult(server.get(), &second, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    ASSERT_TRUE(WriteText(client.get(), "after"));
    ASSERT_TRUE(GetOverlappedResult(server.get(), &second, &got, TRUE));
    EXPECT_EQ(SecondText(), "after");
}

TEST_F(QueuedReads, TheClientsEndEndsBoth) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    client.Close();
    EXPECT_FALSE(GetOverlappedResult(server.get(), &second, &got, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_FALSE(GetOverlappedResult(server.get(), &ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
}

TEST_F(Overlapped, WriteCompletesAtOnceWhenTheSocketTakesIt) {
    Connect(FILE_FLAG_OVERLAPPED);
    OVERLAPPED wov{};
    Handle wevent = NewEvent();
    wov.hEvent = wevent.get();
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(client.get(), "quick", 5, &written, &wov));
    EXPECT_EQ(written, 5u);
    EXPECT_TRUE(IsSignalled(wevent.get()));
    EXPECT_TRUE(StartRead(sizeof buffer));
    EXPECT_EQ(std::string(buffer, n), "quick");
}

TEST_F(Overlapped, StuckWriteIsBoundedByAWaitAndACancel) {
    // The log-server client's pattern: write, wait up to a limit, cancel.
    OVERLAPPED wov{};
    ASSERT_NO_FATAL_FAILURE(StartStuckWrite(wov));
    DWORD written = 0;
    const auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(writeEvent.get(), 100), WAIT_TIMEOUT);
    EXPECT_TRUE(CancelIoEx(client.get(), &wov));
    EXPECT_FALSE(GetOverlappedResult(client.get(), &wov, &written, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

#ifndef _WIN32
// Where the layer departs from Windows, which drops the cancelled message and lets the pipe
// go on: part of it is already in the socket and cannot be taken back.
TEST_F(Overlapped, CancelledHalfSentMessageEndsTheConnection) {
    OVERLAPPED wov{};
    ASSERT_NO_FATAL_FAILURE(StartStuckWrite(wov));
    DWORD written = 0;
    ASSERT_TRUE(CancelIoEx(client.get(), &wov));
    EXPECT_FALSE(GetOverlappedResult(client.get(), &wov, &written, TRUE));
    // Half a message went out: the connection is finished for writing...
    EXPECT_FALSE(WriteText(client.get(), "more"));
    // ...and the reader sees the cut message end.
    std::vector<char> sink(1 << 20);
    DWORD got = 0;
    for (int i = 0; i < 64; ++i) {
        if (!ReadFile(server.get(), sink.data(), static_cast<DWORD>(sink.size()), &got, &ov) &&
            GetLastError() == ERROR_IO_PENDING) {
            GetOverlappedResult(server.get(), &ov, &got, TRUE);
        }
        if (GetLastError() == ERROR_BROKEN_PIPE) {
            break;
        }
    }
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
}
#endif

TEST_F(Overlapped, PendingWriteProgressesWhileTheWriterWaits) {
    OVERLAPPED wov{};
    ASSERT_NO_FATAL_FAILURE(StartStuckWrite(wov));
    DWORD written = 0;
    std::thread reader([this] {
        std::vector<char> sink(1 << 20);
        std::size_t total = 0;
        DWORD got = 0;
        for (;;) {
            const BOOL ok =
                ReadFile(server.get(), sink.data(), static_cast<DWORD>(sink.size()), &got, nullptr);
            total += got;
            if (ok || GetLastError() != ERROR_MORE_DATA) {
                break;
            }
        }
        EXPECT_EQ(total, big.size());
    });
    EXPECT_EQ(WaitForSingleObject(writeEvent.get(), 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(client.get(), &wov, &written, FALSE));
    EXPECT_EQ(written, big.size());
    reader.join();
}

TEST_F(Overlapped, FirstInstanceFixesTheMaximum) {
    Handle second(CreateServer("ov", {.maxInstances = 3}));
    ASSERT_FALSE(second.valid()); // the first instance fixed the maximum at 1
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
}

} // namespace
