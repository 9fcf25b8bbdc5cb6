/*
 * Keeps process-log rows in the order they are added, stamping each with whatever the clock gives
 * at that moment. It renders them as CR LF text, which Save writes through FileOutput. The default
 * clock reads the local time; a caller can pass its own. ProcessLogTime and ProcessLogReportName
 * format a std::tm for a row's time and for the name the saved log is reported under.
 */
#include "flow/ProcessLog.h"

#include "scaninfo/ScanStreams.h"

namespace qnfat {

namespace {
// Gives none when time() fails (it returns -1) or when localtime_r cannot convert, and Add then
// stores an empty time.
std::optional<std::tm> LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || !::localtime_r(&now, &local))
        return std::nullopt;
    return local;
}
} // namespace

ProcessLog::ProcessLog() : clock_(LocalNow) {}

ProcessLog::ProcessLog(Clock clock) : clock_(std::move(clock)) {}

void ProcessLog::Add(const LogRow& row) {
    const std::optional<std::tm> now = clock_();
    rows_.push_back(
        {row.name, row.description, now ? ProcessLogTime(*now) : std::string(), row.icon});
}

void ProcessLog::Add(const Notice& notice, const LogContext& context) {
    for (const LogRow& row : LogRowsFor(notice, context))
        Add(row);
}

std::string ProcessLog::Text() const {
    const std::string rule(68, '-');
    std::string text = std::string(ProcessLogTexts::Header) + "\r\n\r\n\r\n" + rule;
    for (const ProcessLogRow& row : rows_)
        text += "\r\n" + row.name + "\r\n\t\t" + row.description + "\r\n\t\t" + row.time + "\r\n" +
                rule;
    return text;
}

bool ProcessLog::Save(const std::string& path, const std::string& sourcePath,
                      std::string* error) const {
    // Written beside and renamed over: a failed write leaves an older log whole.
    FileOutput out;
    if (!out.Create(path, sourcePath, error))
        return false;
    const std::string text = Text();
    // On a failed Put, Commit still runs and may fill error, but Save returns false whatever
    // Commit reports.
    if (!out.Put(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) {
        out.Commit(error);
        return false;
    }
    return out.Commit(error);
}

std::string ProcessLogTime(const std::tm& local) {
    char text[128];
    const std::size_t n = std::strftime(text, sizeof text, "%A, %B %d %Y, %I:%M:%S %p", &local);
    // strftime returns 0 when the text does not fit, so the row gets an empty string rather than a
    // cut one.
    return std::string(text, n);
}

std::string ProcessLogReportName(const std::tm& local) {
    static const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const Months[] = {"Jan", "Feb", "Mar",  "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sept", "Oct", "Nov", "Dec"};
    // Out-of-range fields fall back to index 0 so the table lookups stay in bounds; for example
    // tm_mon 12 gives "Jan".
    const int day = local.tm_wday >= 0 && local.tm_wday < 7 ? local.tm_wday : 0;
    const int month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
    char name[96];
    std::snprintf(name, sizeof name, "VI VEV Process Log # %s, %02d-%s-%u.txt", Days[day],
                  local.tm_mday, Months[month], static_cast<unsigned>(local.tm_year + 1900));
    return name;
}

} // namespace qnfat
