#pragma once
// The process log: the rows the operations' notices add, each stamped with
// the local time it was added at, and the text file the log is saved as. The
// desktop app shows these rows in its log pane; the command line writes them
// with --log.
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Events.h"
#include "core/Texts.h"
#include "flow/LogRows.h"

namespace qnfat {

struct ProcessLogRow {
    std::string name;
    std::string description;
    std::string time; // empty when the local time could not be formatted
    int icon = 0;
};

class ProcessLog {
  public:
    // The local time now, or none when it cannot be had.
    using Clock = std::function<std::optional<std::tm>()>;

    ProcessLog();
    explicit ProcessLog(Clock clock);

    void Add(const LogRow& row);
    // The rows a notice stands for (none for codes without a row).
    void Add(const Notice& notice, const LogContext& context);
    void Clear() { rows_.clear(); }
    bool Empty() const { return rows_.empty(); }
    const std::vector<ProcessLogRow>& Rows() const { return rows_; }

    // The saved file's bytes: the header, two empty lines and a rule of 68
    // hyphens, then name, description and time of each row (the last two
    // after two tabs) and a rule; lines end in CR LF, the last one without.
    std::string Text() const;
    // Writes Text() to `path` (replacing the file, never the source being
    // read: `sourcePath`). False with `error` when it cannot be written.
    bool Save(const std::string& path, const std::string& sourcePath, std::string* error) const;

  private:
    Clock clock_;
    std::vector<ProcessLogRow> rows_;
};

// A row's time: "%A, %B %d %Y, %I:%M:%S %p" in the LC_TIME locale; empty when
// it does not fit 127 bytes.
std::string ProcessLogTime(const std::tm& local);

// The name the saved log is reported under, e.g. "VI VEV Process Log # Sat,
// 05-Dec-2026.txt" (September is "Sept").
std::string ProcessLogReportName(const std::tm& local);

namespace ProcessLogTexts {
inline constexpr const char* Header =
    "------------------------Quarnel FAT Data Recovery ver 1.0.1  "
    "Process Log------------------------";
inline constexpr const char* DefaultFileName = "Quarnel FAT Data Recovery Process Log.txt";
inline constexpr const char* SavedAfter = " Process Log Saved";
inline constexpr const char* SaveFailed = "Error creating log file";
inline constexpr const char* SaveFailedCaption = "VI VEV";
} // namespace ProcessLogTexts

} // namespace qnfat
