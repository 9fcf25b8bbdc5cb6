#pragma once
// --ftp URL, --anonymous and --tls, shared by the commands that save.
#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "core/Events.h"
#include "remote/FtpDestination.h"

namespace qnfat::cli {

struct FtpOptions {
    std::string url;
    bool anonymous = false;
    std::string tls = "try";
    // Also refuses unusable FTP options as soon as the command line is parsed,
    // before a source is opened or a server contacted.
    void AddTo(CLI::App& cmd);
    bool Used() const { return !url.empty(); }
};

// What keeps the options from being used, or "" when nothing does: a URL that
// is not ftp://[user@]host[:port]/[path], a password in it, a bad escape or an
// escaped control character, or a login that needs a password with none to be
// had (no QNFAT_FTP_PASSWORD, no ~/.netrc, and `terminal` false).
std::string FtpOptionsProblem(const FtpOptions& options, bool terminal);

// Turns the options into settings; the user and the path of the URL are
// percent-decoded. The password comes from QNFAT_FTP_PASSWORD, then ~/.netrc,
// then a prompt on a terminal; never from the command line. Prints the reason
// and returns nullopt when FtpOptionsProblem names one.
std::optional<FtpSettings> SettingsFrom(const FtpOptions& options);

// Logs in as the login dialog does, logging each step to `sink`; on failure
// prints the library's text (or "Remote FTP Connection Failed") and returns false.
// With --tls try, a server that offers no TLS is logged: the login and the
// files travel in the clear.
bool ConnectForSaving(FtpDestination& dest, EventSink& sink);

// Names on stderr the partial uploads a failed or stopped saving could not
// remove from the server, so the user can delete them.
void ReportLeftBehind(const FtpDestination& dest);

} // namespace qnfat::cli
