// Reports of bad records: one line per account and second, summed up, out of the account's
// bytes.
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "peers/logserver/bad_record_reports.h"
#include "platform/win32/win32.h"

namespace {

using logserver::BadRecordReports;
using logserver::FairShare;
using logserver::Sender;

class BadReports : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(out_, nullptr) << path_; }
    void TearDown() override {
        if (out_ != nullptr) {
            std::fclose(out_);
        }
        std::filesystem::remove(path_);
    }

    // What was written since the last call.
    std::string Written() {
        std::fflush(out_);
        std::string all;
        std::rewind(out_);
        for (int c; (c = std::fgetc(out_)) != EOF;) {
            all += static_cast<char>(c);
        }
        std::string fresh = all.substr(seen_);
        seen_ = all.size();
        return fresh;
    }

    // Not tmpfile(): on Windows it wants the root directory of the drive.
    const std::string path_ =
        (std::filesystem::temp_directory_path() /
         std::string("bad-record-reports-").append(std::to_string(GetCurrentProcessId())))
            .string();
    std::FILE* out_ = std::fopen(path_.c_str(), "w+b");
    std::size_t seen_ = 0;
    FairShare share_{{60, 20}, {6000, 1200}, {1000, 100}};
    BadRecordReports reports_{share_, out_};
    const Sender web_{100, "S-1-22-1-33", 100};
    const Sender other_{200, "S-1-22-1-1001", 200};
};

TEST_F(BadReports, AnAccountsFirstAtOnceTheRestSummedUpEachSecond) {
    reports_.Add(web_, 10, "too few fields", u"x\ty", 1000);
    EXPECT_EQ(Written(), "bad records from S-1-22-1-33: 1 (10 bytes) since its last report; the "
                         "first, from pid 100: too few fields: \"x\\ty\"\n");
    for (int i = 0; i < 1000; ++i) {
        reports_.Add(web_, 4, i == 0 ? "not a LOG_WRITE record" : "too few fields", u"z", 1500);
    }
    reports_.Add(other_, 6, "too few fields", u"", 1500); // another account: at once
    EXPECT_EQ(Written(), "bad records from S-1-22-1-1001: 1 (6 bytes) since its last report; "
                         "the first, from pid 200: too few fields\n");
    reports_.Flush(1999);
    EXPECT_EQ(Written(), "");
    reports_.Flush(2000);
    EXPECT_EQ(Written(), "bad records from S-1-22-1-33: 1000 (4000 bytes) since its last "
                         "report; the first, from pid 100: not a LOG_WRITE record: \"z\"\n");
    // Quiet for a second: the next one is reported at once again.
    reports_.Flush(3000);
    reports_.Add({0, "", 0}, 2, "too few fields", u"q", 3000);
    reports_.Add(web_, 2, "too few fields", u"q", 3000);
    EXPECT_EQ(Written(), "bad records from an unknown account: 1 (2 bytes) since its last "
                         "report; the first, from pid 0: too few fields: \"q\"\n"
                         "bad records from S-1-22-1-33: 1 (2 bytes) since its last report; "
                         "the first, from pid 100: too few fields: \"q\"\n");
}

// An account whose bytes are spent gets its report once it has the bytes again; a stop
// writes what is left regardless.
TEST_F(BadReports, AReportWaitsForItsAccountsBytes) {
    ASSERT_TRUE(share_.Spend(web_.sid, 1000, 1000));
    reports_.Add(web_, 4, "too few fields", u"x", 1000);
    EXPECT_EQ(Written(), "");
    reports_.Add(web_, 4, "too few fields", u"y", 1500);
    reports_.Flush(2000); // 100 bytes back: not enough for the line
    EXPECT_EQ(Written(), "");
    reports_.Flush(2500);
    EXPECT_EQ(Written(), "bad records from S-1-22-1-33: 2 (8 bytes) since its last report; the "
                         "first, from pid 100: too few fields: \"x\"\n");
    reports_.Add(web_, 4, "too few fields", u"z", 2600);
    reports_.Add(web_, 4, "too few fields", u"z", 2600);
    reports_.Flush(2600, true); // neither due nor paid for
    EXPECT_EQ(Written(), "bad records from S-1-22-1-33: 2 (8 bytes) since its last report; the "
                         "first, from pid 100: too few fields: \"z\"\n");
}

} // namespace
