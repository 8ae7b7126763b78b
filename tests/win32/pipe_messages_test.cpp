// Message-mode reads: one message per read, the rest of a long one on the next reads,
// empty messages, the end, and nothing lost when the writer leaves.
#include "tests/support/accept_client.h"
#include "tests/win32/message_reads.h"
#include "tests/win32/pipe_fixture.h"

#include <atomic>
#include <gmock/gmock.h>
#include <thread>

namespace {

using namespace win32test;

struct MessageCase {
    const char* name;
    std::vector<std::string> written;
    DWORD bufferSize;
    std::vector<Read> expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.name;
}

class MessageReads : public PipeTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageReads, FromAWriterInAnotherProcess) {
    const MessageCase& c = GetParam();
    Handle server(CreateServer("messages", {.openMode = PIPE_ACCESS_INBOUND}));
    ASSERT_TRUE(server.valid());
    std::vector<std::string> args = {"client-write", "messages"};
    for (const std::string& m : c.written) {
        args.push_back(m.empty() ? "-" : m);
    }
    auto writer = StartPeer(args);
    ASSERT_TRUE(testsupport::AcceptClient(server.get()));
    ASSERT_EQ(writer->Wait(std::chrono::seconds(10)), 0) << writer->Stdout();
    EXPECT_THAT(ReadAll(server.get(), c.bufferSize), ::testing::ElementsAreArray(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, MessageReads,
    ::testing::Values(
        MessageCase{"OneMessage", {"hello"}, 64, {Ok("hello"), kEnd}},
        MessageCase{
            "EachReadOneMessage", {"ab", "cd", "e"}, 64, {Ok("ab"), Ok("cd"), Ok("e"), kEnd}},
        MessageCase{"LongMessageInParts",
                    {"hello world"},
                    4,
                    {More("hell"), More("o wo"), Ok("rld"), kEnd}},
        MessageCase{"ExactFitIsComplete", {"abcd", "ef"}, 4, {Ok("abcd"), Ok("ef"), kEnd}},
        MessageCase{"EmptyMessageIsNotTheEnd", {"", "x", ""}, 8, {Ok(""), Ok("x"), Ok(""), kEnd}},
        MessageCase{"NothingWritten", {}, 8, {kEnd}}),
    [](const auto& param) { return std::string(param.param.name); });

class PipeMessages : public PipeTest {};

TEST_F(PipeMessages, ReadWithNoRoomLeavesTheMessageWhole) {
    Handle server(CreateServer("room", {.openMode = PIPE_ACCESS_INBOUND}));
    Handle client(OpenClient("room"));
    ASSERT_TRUE(WriteText(client.get(), "ab"));
    client.Close();
    EXPECT_EQ(ReadAll(server.get(), 0, 1), std::vector<Read>{More("")});
    EXPECT_THAT(ReadAll(server.get(), 8), ::testing::ElementsAre(Ok("ab"), kEnd));
}

TEST_F(PipeMessages, NothingIsLostWhenTheWriterLeavesAtOnce) {
    Handle server(CreateServer("burst", {.openMode = PIPE_ACCESS_INBOUND}));
    auto writer = StartPeer({"client-write", "burst", "--count", "100", "--no-close"});
    ASSERT_EQ(writer->Wait(std::chrono::seconds(10)), 0);
    // The writer is gone before the first read.
    const auto reads = ReadAll(server.get(), 16, 1000);
    ASSERT_EQ(reads.size(), 101u);
    for (int i = 0; i < 100; ++i) {
        std::string message = "m"; // not "m" + ...: GCC 12 at -O2 takes it for an overflow
        message += std::to_string(i);
        EXPECT_EQ(reads[static_cast<std::size_t>(i)], Ok(message));
    }
    EXPECT_EQ(reads.back(), kEnd);
}

TEST_F(PipeMessages, MegabyteMessageArrivesWholeInOrder) {
    Handle server(CreateServer("large", {.openMode = PIPE_ACCESS_INBOUND}));
    auto writer = StartPeer({"client-write", "large", "big:1048576", "tail"});
    ASSERT_TRUE(testsupport::AcceptClient(server.get()));
    std::vector<char> buffer(512000);
    std::string message;
    std::vector<DWORD> errors;
    for (;;) {
        DWORD n = 0;
        const BOOL ok = ReadFile(server.get(), buffer.data(), 512000, &n, nullptr);
        message.append(buffer.data(), n);
        errors.push_back(ok ? ERROR_SUCCESS : GetLastError());
        if (ok || GetLastError() != ERROR_MORE_DATA) {
            break;
        }
    }
    EXPECT_THAT(errors, ::testing::ElementsAre(ERROR_MORE_DATA, ERROR_MORE_DATA, ERROR_SUCCESS));
    ASSERT_EQ(message.size(), 1048576u);
    for (std::size_t i = 0; i < message.size(); i += 4099) {
        ASSERT_EQ(static_cast<unsigned char>(message[i]), (i * 7) % 251) << i;
    }
    EXPECT_THAT(ReadAll(server.get(), 64), ::testing::ElementsAre(Ok("tail"), kEnd));
    EXPECT_EQ(writer->Wait(std::chrono::seconds(10)), 0);
}

// Large messages are gathered in room that outlives them; a smaller one after a larger one
// must still end where it ends, and what follows stay the next message. The reader pauses so
// that the second message and the next one wait in the socket together.
TEST_F(PipeMessages, LargeMessagesOneAfterAnotherStayApart) {
    Handle server(CreateServer("larges", {.openMode = PIPE_ACCESS_INBOUND}));
    auto writer = StartPeer({"client-write", "larges", "big:1048576", "big:100000", "tail"});
    ASSERT_TRUE(testsupport::AcceptClient(server.get()));
    std::vector<char> buffer(2 * 1024 * 1024);
    for (const std::size_t expected : {1048576u, 100000u}) {
        SCOPED_TRACE(expected);
        DWORD n = 0;
        ASSERT_TRUE(
            ReadFile(server.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
            << GetLastError();
        ASSERT_EQ(n, expected);
        for (std::size_t i = 0; i < n; i += 4099) {
            ASSERT_EQ(static_cast<unsigned char>(buffer[i]), (i * 7) % 251) << i;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_THAT(ReadAll(server.get(), 64), ::testing::ElementsAre(Ok("tail"), kEnd));
    EXPECT_EQ(writer->Wait(std::chrono::seconds(10)), 0);
}

TEST_F(PipeMessages, BytePipeRunsMessagesTogether) {
    Handle server(CreateServer("bytes", {.openMode = PIPE_ACCESS_INBOUND,
                                         .pipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE}));
    auto writer = StartPeer({"client-write", "bytes", "ab", "", "cd", "efg"});
    ASSERT_EQ(writer->Wait(std::chrono::seconds(10)), 0);
    std::string all;
    for (const Read& r : ReadAll(server.get(), 5)) {
        EXPECT_TRUE(r.ok || r.error == ERROR_BROKEN_PIPE) << r.error;
        all += r.data;
    }
    EXPECT_EQ(all, "abcdefg");
}

TEST_F(PipeMessages, ThreadsEachWithTheirOwnPipe) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &failures] {
            const std::string name = "thread" + std::to_string(t);
            for (int i = 0; i < 30; ++i) {
                Handle server(CreateServer(name, {.openMode = PIPE_ACCESS_INBOUND}));
                Handle client(OpenClient(name));
                const std::string text = name + ":" + std::to_string(i);
                char buffer[64];
                DWORD n = 0;
                if (!WriteText(client.get(), text) ||
                    !ReadFile(server.get(), buffer, sizeof buffer, &n, nullptr) ||
                    std::string(buffer, n) != text) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
