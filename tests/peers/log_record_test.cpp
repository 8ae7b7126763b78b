#include <gtest/gtest.h>

#include "peers/logserver/log_record.h"
#include "peers/logserver/sender.h"

namespace {

using logserver::ParseLogRecord;

TEST(LogRecord, KeepsTheMessagesTabsAndLineFeeds) {
    const auto parsed =
        ParseLogRecord(u"LOG_WRITE\t-5\t4294967295\t2147483648\t-1\t.\\src\t-7\ta\tb\nc\t");
    ASSERT_TRUE(parsed.record) << parsed.error;
    const logserver::LogRecord& r = *parsed.record;
    EXPECT_EQ(r.time, -5);
    EXPECT_EQ(r.pid, 4294967295u);
    EXPECT_EQ(r.tid, 2147483648u);
    EXPECT_EQ(r.level, -1);
    EXPECT_TRUE(r.source == u".\\src");
    EXPECT_EQ(r.line, -7);
    EXPECT_TRUE(r.message == u"a\tb\nc\t");
    EXPECT_EQ(logserver::ToJsonLine(r),
              "{\"time\":-5,\"pid\":4294967295,\"tid\":2147483648,\"level\":-1,"
              "\"source\":\".\\\\src\",\"line\":-7,\"message\":\"a\\tb\\nc\\t\"}");
}

TEST(LogRecord, EmptyFieldsAndAnEmptyMessageAreARecord) {
    const auto parsed = ParseLogRecord(u"LOG_WRITE\t1\t2\t3\t4\t\t5\t");
    ASSERT_TRUE(parsed.record) << parsed.error;
    EXPECT_TRUE(parsed.record->source.empty());
    EXPECT_TRUE(parsed.record->message.empty());
}

TEST(LogRecord, RefusesWhatIsNotARecord) {
    struct Case {
        const char16_t* text;
        const char* error;
    };
    for (const Case& c : {
             Case{u"", "too few fields"},
             Case{u"LOG_WRITE\t1\t2\t3\t4\tsrc\t5", "too few fields"},
             Case{u"LOG_WRITE\t1\t2\t3", "too few fields"},
             Case{u"LOG_READ\t1\t2\t3\t4\tsrc\t5\tm", "not a LOG_WRITE record"},
             Case{u"LOG_WRITE\tx\t2\t3\t4\tsrc\t5\tm", "a number field is not a number"},
             Case{u"LOG_WRITE\t1\t-2\t3\t4\tsrc\t5\tm", "a number field is not a number"},
             Case{u"LOG_WRITE\t1\t2\t3\t4\tsrc\t99999999999\tm", "a number field is not a number"},
             Case{u"LOG_WRITE\t1\t2\t3\t\tsrc\t5\tm", "a number field is not a number"},
         }) {
        const auto parsed = ParseLogRecord(c.text);
        EXPECT_FALSE(parsed.record);
        EXPECT_EQ(parsed.error, c.error);
    }
}

TEST(LogRecord, TextIsStoredAsUtf8WhateverTheAnsiCodePage) {
    const auto parsed = ParseLogRecord(u"LOG_WRITE\t1\t2\t3\t4\t\u00FC.cpp\t5\t\u0395\u03BB \U0001F600");
    ASSERT_TRUE(parsed.record) << parsed.error;
    const std::string line = logserver::ToJsonLine(*parsed.record);
    EXPECT_NE(line.find("\"source\":\"\xC3\xBC.cpp\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"message\":\"\xCE\x95\xCE\xBB \xF0\x9F\x98\x80\""), std::string::npos)
        << line;
}

TEST(LogRecord, LoneSurrogatesBecomeReplacementCharacters) {
    const auto parsed = ParseLogRecord(u"LOG_WRITE\t1\t2\t3\t4\ts\t5\tx\xD800y");
    ASSERT_TRUE(parsed.record);
    EXPECT_NE(logserver::ToJsonLine(*parsed.record).find("x\xEF\xBF\xBDy"), std::string::npos);
}

// The sender follows the record's own keys, and "forged" compares the claim with the id the
// sender has in its own PID namespace: a claim that cannot be checked is neither.
TEST(LogRecord, TheSenderFollowsTheRecordsOwnKeys) {
    const auto parsed = ParseLogRecord(u"LOG_WRITE\t1\t42\t3\t4\ts\t5\tm");
    ASSERT_TRUE(parsed.record);
    const std::string head = "{\"time\":1,\"pid\":42,\"tid\":3,\"level\":4,\"source\":\"s\","
                             "\"line\":5,\"message\":\"m\"";
    struct Case {
        const char* what;
        logserver::Sender sender;
        const char* tail;
    };
    for (const Case& c : {
             Case{"its own process",
                  {42, "S-1-22-1-33", 42},
                  ",\"sender_pid\":42,\"sender\":\"S-1-22-1-33\",\"forged\":false}"},
             Case{"another process",
                  {43, "S-1-5-18", 43},
                  ",\"sender_pid\":43,\"sender\":\"S-1-5-18\",\"forged\":true}"},
             Case{"its own process, in a namespace of its own",
                  {5000, "S-1-22-1-33", 42},
                  ",\"sender_pid\":5000,\"sender\":\"S-1-22-1-33\",\"forged\":false}"},
             Case{"another process, from a namespace of its own",
                  {42, "S-1-22-1-33", 7},
                  ",\"sender_pid\":42,\"sender\":\"S-1-22-1-33\",\"forged\":true}"},
             Case{"the id we see, its namespace unread",
                  {42, "S-1-22-1-33", 0},
                  ",\"sender_pid\":42,\"sender\":\"S-1-22-1-33\",\"forged\":false}"},
             Case{"another id, its namespace unread",
                  {43, "S-1-22-1-33", 0},
                  ",\"sender_pid\":43,\"sender\":\"S-1-22-1-33\",\"forged\":null}"},
             Case{"a sender the system cannot name",
                  {0, "", 0},
                  ",\"sender_pid\":0,\"sender\":null,\"forged\":null}"},
         }) {
        EXPECT_EQ(logserver::ToJsonLine(*parsed.record, c.sender), head + c.tail) << c.what;
    }
}

} // namespace
