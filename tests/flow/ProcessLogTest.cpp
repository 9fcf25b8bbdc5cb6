// The process log's saved file, byte for byte, and the names it is reported
// under; `--log` writes it for a command-line run.
#include <gtest/gtest.h>

#include <filesystem>

#include "flow/LogRows.h"
#include "flow/ProcessLog.h"
#include "support/ImageBuilder.h"
#include "support/SampleDisk.h"

namespace qnfat::test {
namespace {

std::tm Date(int year, int month, int day, int weekday, int hour = 0, int minute = 0,
             int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_wday = weekday;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(ProcessLog, SavedTextIsTheFixedLayout) {
    std::optional<std::tm> now = Date(2026, 12, 5, 6, 14, 3, 9);
    ProcessLog log([&] { return now; });
    log.Add(Notice{LogChannel::Saving, 7, {}}, LogContext{});
    now.reset(); // a time that cannot be had leaves the cell empty
    log.Add(LogRow{"Saving file Completed", "#DR/a.txt", 6});
    ASSERT_EQ(log.Rows().size(), 2u);
    EXPECT_EQ(log.Rows()[0].icon, 0);

    const std::string rule(68, '-');
    EXPECT_EQ(log.Text(), "------------------------Quarnel FAT Data Recovery ver 1.0.1  Process "
                          "Log------------------------\r\n\r\n\r\n" +
                              rule +
                              "\r\nSaving Process Started\r\n\t\t-------------------\r\n\t\t"
                              "Saturday, December 05 2026, 02:03:09 PM\r\n" +
                              rule + "\r\nSaving file Completed\r\n\t\t#DR/a.txt\r\n\t\t\r\n" +
                              rule);

    log.Clear();
    EXPECT_TRUE(log.Empty());
    EXPECT_EQ(log.Text(), std::string(ProcessLogTexts::Header) + "\r\n\r\n\r\n" + rule);
}

TEST(ProcessLog, ReportNames) {
    EXPECT_EQ(ProcessLogReportName(Date(2026, 12, 5, 6)),
              "VI VEV Process Log # Sat, 05-Dec-2026.txt");
    EXPECT_EQ(ProcessLogReportName(Date(2027, 9, 14, 2)),
              "VI VEV Process Log # Tue, 14-Sept-2027.txt");
}

class ProcessLogCli : public SampleDiskTest {};

TEST_F(ProcessLogCli, LogOptionWritesTheRunsRows) {
    TempDir tmp;
    const std::string logFile = tmp.file("run.log");
    RunResult r = Qnfat({"recover", Sample(), "--out", tmp.file("out"), "--log", logFile});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string text = ReadFileText(logFile);
    EXPECT_EQ(text.rfind(ProcessLogTexts::Header, 0), 0u);
    EXPECT_NE(text.back(), '\n');
    // Every saved file has its row, even though stderr lists none of them.
    for (const char* row :
         {"\r\nFinished making tree structure\r\n", "\r\nSaving Process Started\r\n",
          "\r\nSaving file Completed\r\n", "\r\nSaving Process Completed\r\n"})
        EXPECT_NE(text.find(row), std::string::npos) << row;
    EXPECT_EQ(r.err.find("Saving file Completed"), std::string::npos);

    // A log that cannot be written is refused before anything runs.
    r = Qnfat({"recover", Sample(), "--out", tmp.file("out2"), "--log", tmp.file("no/dir/x.log")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot write the process log to"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(tmp.file("out2")));
}

} // namespace
} // namespace qnfat::test
