#pragma once
// How the command line shows an operation: log lines and messages on stderr, a
// progress bar on stderr when it is a terminal. stdout carries only results.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/Events.h"
#include "core/Session.h"
#include "core/Texts.h"
#include "flow/LogRows.h"
#include "flow/Operation.h"
#include "flow/ProcessLog.h"

namespace qnfat::cli {

// A failure for the user: "qnfat: " and the printf-formatted text on stderr
// (one trailing newline is added when the text has none). The text is kept for
// the JSON answer of a failed command.
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// After a failed open of `path`: when it is a disk the user may not read (or
// write), says how to get the rights instead of leaving a bare "Permission denied".
void ExplainDiskRights(const std::string& path, bool write = false);
// The last text ReportError gave, without "qnfat: " and the newline.
const std::string& LastError();
// Set once a command printed its JSON result; a failed command that printed
// none answers {"error": "..."} on stdout.
void MarkResultPrinted();
bool ResultPrinted();
// For messages that are shown on their own: the text kept as the last error.
void RememberError(const std::string& text);

// A name from a disk on one line of a text listing: tabs, line breaks, other
// control characters, backslashes and "/" (which would split the path) escaped.
// With keepSlash, "/" stays: the text is a path whose parts are already names.
std::string EscapeForListing(const std::string& name, bool keepSlash = false);

// The process log of this run: every console sink adds its notices' rows, and
// --log writes them when the command ends.
ProcessLog& RunLog();
// Console sinks add their rows to RunLog only after this (--log was given).
void KeepRunLog();

class ConsoleSink : public EventSink {
  public:
    ConsoleSink();
    LogContext context;
    bool verbose = false; // also log every saved file and folder
    // Said on stderr when Ctrl-C stops the folder search (the command goes on
    // with what was found).
    const char* interruptNote = nullptr;
    void OnNotice(const Notice& notice) override;
    void OnProgress(const Progress& progress) override;
    void OnMessage(const UserMessage& message) override;
    void OnTotalEntries(std::uint64_t n) override;
    void ClearBar();

  private:
    bool tty_;
    bool barShown_ = false;
    std::uint64_t entries_ = 0;
};

// While it lives, Ctrl-C requests the stop token of the operation that runs,
// which ends at its next unit of work keeping what it did. Afterwards Ctrl-C
// ends the program again.
class InterruptStops {
  public:
    // `note`, when given, is written on stderr at the first Ctrl-C.
    explicit InterruptStops(StopToken& token, const char* note = nullptr);
    ~InterruptStops();
    InterruptStops(const InterruptStops&) = delete;
    InterruptStops& operator=(const InterruptStops&) = delete;
};

// Starts `op`, lets Ctrl-C stop it, and runs it on this thread. False (the
// refusal reported) when the session runs another operation.
bool RunOperation(Operation& op, Session& session, const char* note = nullptr);

} // namespace qnfat::cli
