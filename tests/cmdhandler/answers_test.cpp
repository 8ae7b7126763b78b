// The command-handler service's answer side: how a reply is cut into messages, and who gets
// an answer slot.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "peers/cmdhandler/fair_share.h"
#include "peers/cmdhandler/reply_messages.h"

namespace {

std::string Utf16Le(std::u16string_view text) {
    std::string bytes;
    for (const char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// The messages of a whole reply, as UTF-16 text again.
std::vector<std::u16string> Messages(const std::u16string& reply, std::size_t chunk) {
    const std::string bytes = Utf16Le(reply);
    std::vector<std::u16string> messages;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n =
            cmdhandler::NextMessageLength(std::string_view(bytes).substr(at), chunk);
        if (n == 0) {
            ADD_FAILURE() << "no progress at " << at;
            break;
        }
        std::u16string message;
        for (std::size_t i = at; i + 1 < at + n; i += 2) {
            message += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             static_cast<unsigned char>(bytes[i + 1]) << 8);
        }
        messages.push_back(message);
        at += n;
    }
    return messages;
}

struct CutCase {
    const char* what;
    std::u16string reply;
    std::size_t chunk; // bytes
    std::vector<std::u16string> messages;
};

TEST(ReplyMessages, HoldWholeLinesOnly) {
    const std::vector<CutCase> cases = {
        {"all in one", u"AB\nCD\n", 1024, {u"AB\nCD\n"}},
        {"lines that fill the chunk exactly", u"AB\nCD\nEF\n", 12, {u"AB\nCD\n", u"EF\n"}},
        {"a line that would cross the chunk waits", u"AB\nCDE\n", 8, {u"AB\n", u"CDE\n"}},
        {"a line longer than the chunk goes alone",
         u"A\nLONGLINE\nB\n",
         6,
         {u"A\n", u"LONGLINE\n", u"B\n"}},
        {"a last line without its feed", u"AB\nCD", 6, {u"AB\n", u"CD"}},
        {"a character whose low byte is a line feed is no line end",
         u"A\u010AB\nC\n",
         6,
         {u"A\u010AB\n", u"C\n"}},
        {"an odd chunk", u"A\nB\nC\n", 5, {u"A\n", u"B\n", u"C\n"}},
        {"empty lines are lines", u"\n\n\n", 4, {u"\n\n", u"\n"}},
    };
    for (const CutCase& c : cases) {
        EXPECT_EQ(Messages(c.reply, c.chunk), c.messages) << c.what;
    }
}

TEST(ReplyMessages, AnOddByteAtTheEndStaysWithTheLastLine) {
    const std::string bytes = Utf16Le(u"AB\nCD") + "x";
    EXPECT_EQ(cmdhandler::NextMessageLength(bytes, 6), 6u);
    EXPECT_EQ(cmdhandler::NextMessageLength(std::string_view(bytes).substr(6), 6), 5u);
    EXPECT_EQ(cmdhandler::NextMessageLength({}, 6), 0u);
}

PipeAccount Account(BYTE id) {
    PipeAccount account;
    account.known = true;
    account.sid[0] = 1;
    account.sid[8] = id;
    return account;
}

TEST(FairShare, AProcessHoldsOneAnswer) {
    cmdhandler::FairShare share(32);
    EXPECT_EQ(share.Take(100, Account(1)), nullptr);
    EXPECT_STREQ(share.Take(100, Account(1)), "its process has an answer running");
    share.Give(100, Account(1));
    EXPECT_EQ(share.Take(100, Account(1)), nullptr);
}

// An account alone may take three quarters of the slots; once another account holds any,
// half. What one account holds never keeps a newcomer out.
TEST(FairShare, AnAccountLeavesRoomForTheOthers) {
    cmdhandler::FairShare share(32);
    DWORD pid = 1;
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(share.Take(pid++, Account(1)), nullptr) << i;
    }
    EXPECT_STREQ(share.Take(pid++, Account(1)), "its account holds its share of the answer slots");
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(share.Take(pid++, Account(2)), nullptr) << i;
    }
    EXPECT_STREQ(share.Take(pid++, Account(3)), "every answer slot is taken");
    // The first account gives back down to half before it may take more.
    for (DWORD p = 1; p <= 8; ++p) {
        share.Give(p, Account(1));
    }
    EXPECT_STREQ(share.Take(pid++, Account(1)), "its account holds its share of the answer slots");
    EXPECT_EQ(share.Take(pid++, Account(2)), nullptr);
    EXPECT_EQ(share.Held(), 25);
}

TEST(FairShare, ASingleSlotIsEveryonesShare) {
    cmdhandler::FairShare share(1);
    EXPECT_EQ(share.Take(1, Account(1)), nullptr);
    EXPECT_STREQ(share.Take(2, Account(2)), "every answer slot is taken");
    share.Give(1, Account(1));
    EXPECT_EQ(share.Take(2, Account(2)), nullptr);
}

} // namespace
