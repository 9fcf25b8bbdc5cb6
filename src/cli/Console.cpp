/*
 * Keeps file-level state: the last error the user saw and whether a JSON result was printed. It
 * prints notices, messages and a terminal progress bar on stderr, and routes Ctrl-C to the running
 * operation's stop token. ReportError and ExplainDiskRights both write lastError, which LastError
 * hands to callers such as the JSON error answer. ConsoleSink erases its bar before each printed
 * line, so no line lands on a half-drawn bar. RunOperation holds an InterruptStops for exactly the
 * time an operation runs, so SIGINT only requests a stop during Run.
 */
#include "cli/Console.h"

#include "disk/SectorSource.h"

#include <csignal>
#include <cstdarg>
#include <cstring>

#include <unistd.h>

namespace qnfat::cli {

namespace {
// Shared by ReportError, ExplainDiskRights and RememberError; each call replaces or extends it.
std::string lastError;
bool resultPrinted = false;
} // namespace

// Texts over 4095 bytes are cut by vsnprintf; all trailing newlines are stripped, so exactly one
// is printed.
void ReportError(const char* format, ...) {
    char buf[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    std::string text = buf;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::fprintf(stderr, "qnfat: %s\n", text.c_str());
    lastError = text;
}

// Does nothing unless LacksDiskRights reports missing read or write access; the hint joins the
// last error after ". ", or after a space when it already ends with a period.
void ExplainDiskRights(const std::string& path, bool write) {
    if (!LacksDiskRights(path, write ? W_OK : R_OK))
        return;
    const std::string hint =
        std::string(write ? "Writing to" : "Reading") + " a disk needs the rights of the group " +
        "\"disk\": add yourself with \"sudo usermod -aG disk $USER\" and log in again, or run " +
        "qnfat with sudo.";
    std::fprintf(stderr, "qnfat: %s\n", hint.c_str());
    if (!lastError.empty())
        lastError += lastError.back() == '.' ? " " : ". ";
    lastError += hint;
}

const std::string& LastError() {
    return lastError;
}
void MarkResultPrinted() {
    resultPrinted = true;
}
bool ResultPrinted() {
    return resultPrinted;
}
void RememberError(const std::string& text) {
    lastError = text;
}

// Example: "a/b" gives a\/b, or a/b with keepSlash; byte 0x1F gives \x1f; bytes 0x80 and up pass
// unchanged, so UTF-8 names stay readable.
std::string EscapeForListing(const std::string& name, bool keepSlash) {
    std::string out;
    out.reserve(name.size());
    for (char ch : name) {
        // The unsigned copy is compared, because a signed char above 0x7F would test below 0x20.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += keepSlash ? "/" : "\\/";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += ch;
            }
        }
    }
    return out;
}

// The bar is drawn only when stderr is a terminal; otherwise OnProgress prints nothing.
ConsoleSink::ConsoleSink() : tty_(::isatty(STDERR_FILENO) == 1) {}

void ConsoleSink::ClearBar() {
    if (barShown_) {
        // Carriage return plus erase-to-end-of-line leaves the cursor at the start of an empty
        // line.
        std::fputs("\r\033[K", stderr);
        barShown_ = false;
    }
}

ProcessLog& RunLog() {
    static ProcessLog log;
    return log;
}

namespace {
bool keepRunLog = false;
} // namespace

void KeepRunLog() {
    keepRunLog = true;
}

void ConsoleSink::OnNotice(const Notice& notice) {
    // A row per saved file costs its time stamp: kept only when --log asks.
    if (keepRunLog)
        RunLog().Add(notice, context);
    // One line per saved item would drown the summary; errors are always shown.
    if (notice.channel == LogChannel::Saving &&
        (notice.code == 5 || notice.code == 6 || notice.code == 1 || notice.code == 2) && !verbose)
        return;
    // Each row erases the bar first, so no notice is printed on top of it.
    for (const LogRow& row : LogRowsFor(notice, context)) {
        ClearBar();
        std::fprintf(stderr, "%s: %s\n", row.name.c_str(), row.description.c_str());
    }
}

namespace {
const char* PhaseName(Phase phase) {
    switch (phase) {
    case Phase::FolderSearch:
        return "Searching folders";
    case Phase::Ordering:
        return "Ordering folders";
    case Phase::FatValidation:
        return "Checking FAT";
    case Phase::TreeBuild:
        return "Building tree";
    case Phase::Saving:
        return "Saving";
    case Phase::Cloning:
        return "Cloning";
    case Phase::Imaging:
        return "Imaging";
    case Phase::QuickScan:
        return "Quick scan";
    case Phase::ThoroughScan:
        return "Thorough scan";
    case Phase::Tracing:
        return "Tracing files";
    case Phase::TracedSaving:
        return "Saving traced";
    default:
        return "Working";
    }
}
} // namespace

void ConsoleSink::OnProgress(const Progress& p) {
    if (!tty_)
        return;
    const char* name = PhaseName(p.phase);
    // Twenty cells of 5 percent each: 47 % gives 9 '#' and 11 '.'; resize also cuts a count above
    // 20.
    int filled = p.percent / 5;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(20, '.');
    if (p.phase == Phase::Cloning || p.phase == Phase::Imaging || p.phase == Phase::QuickScan ||
        p.phase == Phase::ThoroughScan || p.phase == Phase::Tracing) {
        std::fprintf(stderr, "\r\033[K%-18s [%s] %3d %%  %llu of %llu sectors", name, bar.c_str(),
                     p.percent, static_cast<unsigned long long>(p.current),
                     static_cast<unsigned long long>(p.total));
        barShown_ = true;
        return;
    }
    if (p.phase == Phase::Saving || p.phase == Phase::TracedSaving) {
        std::fprintf(stderr, "\r\033[K%-18s [%s] %3d %%  %llu of %llu bytes", name, bar.c_str(),
                     p.percent, static_cast<unsigned long long>(p.current),
                     static_cast<unsigned long long>(p.total));
        barShown_ = true;
        return;
    }
    // Every other phase shows a folder count, taken from the last OnTotalEntries.
    std::fprintf(stderr, "\r\033[K%-18s [%s] %3d %%  %llu folders", name, bar.c_str(), p.percent,
                 static_cast<unsigned long long>(entries_));
    barShown_ = true;
}

void ConsoleSink::OnMessage(const UserMessage& message) {
    ClearBar();
    std::fprintf(stderr, "%s: %s\n", message.caption.c_str(), message.text.c_str());
}

void ConsoleSink::OnTotalEntries(std::uint64_t n) {
    entries_ = n;
}

namespace {
// Read by the signal handler; set and cleared only by InterruptStops.
StopToken* volatile StopWord = nullptr;
const char* volatile InterruptNote = nullptr;

extern "C" void OnInterrupt(int) {
    // A lock-free atomic store and write(2) only: safe in a signal handler.
    if (StopToken* token = StopWord)
        token->Request();
    if (const char* note = InterruptNote) {
        // Cleared before writing, so the note appears at the first Ctrl-C only.
        InterruptNote = nullptr;
        ssize_t ignored = ::write(STDERR_FILENO, note, std::strlen(note));
        (void)ignored;
    }
}
} // namespace

InterruptStops::InterruptStops(StopToken& token, const char* note) {
    InterruptNote = note;
    StopWord = &token;
    // Both pointers are set before the handler is installed, so its first call sees them.
    std::signal(SIGINT, OnInterrupt);
}

InterruptStops::~InterruptStops() {
    // The default action comes back first; afterwards Ctrl-C ends the program again.
    std::signal(SIGINT, SIG_DFL);
    InterruptNote = nullptr;
    StopWord = nullptr;
}

// The handler covers Run, not Start; true means the operation ran, even if Ctrl-C stopped it
// early.
bool RunOperation(Operation& op, Session& session, const char* note) {
    std::string refusal;
    if (!op.Start(&refusal)) {
        ReportError("%s", refusal.c_str());
        return false;
    }
    InterruptStops stops(session.run.stop, note);
    op.Run();
    return true;
}

} // namespace qnfat::cli
