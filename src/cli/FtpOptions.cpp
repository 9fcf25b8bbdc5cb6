/*
 * Turns the --ftp, --anonymous and --tls options into FTP settings and opens the connection for
 * saving. AddTo registers the options, and once the command line is parsed it runs
 * FtpOptionsProblem. That function parses the URL into a scratch FtpSettings and checks that some
 * password source exists. SettingsFrom runs the same check, parses again into the settings it
 * returns and then picks the password: environment first, then ~/.netrc, then a terminal prompt.
 * ConnectForSaving reports each connection step to the event sink, and ReportLeftBehind names the
 * partial uploads left on the server after saving.
 */
#include "cli/FtpOptions.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include "cli/Console.h"
#include "core/Hex.h"
#include "flow/RemoteDialogs.h"

namespace qnfat::cli {

namespace {
// "%20" and the like become their bytes. Control characters are refused, so
// a URL can never put a line end into an FTP command.
bool PercentDecode(const std::string& in, std::string* out) {
    // On failure `out` keeps whatever was decoded up to that point, so callers must discard it
    // together with the error.
    out->clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%') {
            // Both hex digits must exist. In "a%4" (size 3, i = 1), i + 2 is 3, which is not below
            // the size, so the escape is refused.
            if (i + 2 >= in.size() || HexValue(in[i + 1]) < 0 || HexValue(in[i + 2]) < 0)
                return false;
            // For example "%2F" gives 2 * 16 + 15 = 47, which is '/'.
            c = static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2]));
            i += 2;
        }
        // This runs on literal and decoded characters alike, so a raw tab and "%0A" are both
        // refused. The unsigned cast lets bytes from 0x80 up pass, so UTF-8 names survive.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
        out->push_back(c);
    }
    return true;
}

bool IsAnonymous(const std::string& user) {
    // An empty user counts as anonymous, which matches SettingsFrom filling in "anonymous" for an
    // empty user.
    return user.empty() || strcasecmp(user.c_str(), "anonymous") == 0;
}

bool NetrcReadable() {
    const char* home = std::getenv("HOME");
    // This only tests that the file can be read, not that it names this server. An unset or empty
    // HOME counts as having no .netrc.
    return home && *home && ::access((std::string(home) + "/.netrc").c_str(), R_OK) == 0;
}

// The URL split into settings, or the reason it cannot be.
std::string ParseUrl(const std::string& url, FtpSettings& s) {
    const std::string scheme = "ftp://";
    if (url.rfind(scheme, 0) != 0)
        return "--ftp takes ftp://[user@]host[:port]/[path]";
    std::string rest = url.substr(scheme.size());
    std::string path;
    // The path starts at the first '/' and keeps it, so the host part can never hold a slash.
    if (auto slash = rest.find('/'); slash != std::string::npos) {
        path = rest.substr(slash);
        rest = rest.substr(0, slash);
    }
    // The last '@' splits the user from the host, so "a@b@host" gives the user "a@b".
    if (auto at = rest.rfind('@'); at != std::string::npos) {
        std::string user = rest.substr(0, at);
        rest = rest.substr(at + 1);
        // A colon in the raw user part means user:password was written, and that is refused.
        if (user.find(':') != std::string::npos)
            return "put no password in --ftp; use QNFAT_FTP_PASSWORD, ~/.netrc or the prompt";
        if (!PercentDecode(user, &s.user))
            return "the user name in --ftp has a bad %-escape or a control character";
    }
    // The last colon separates the port text from the host.
    if (auto colon = rest.rfind(':'); colon != std::string::npos) {
        s.port = PortFromText(rest.substr(colon + 1));
        rest = rest.substr(0, colon);
    }
    s.host = rest;
    if (s.host.empty())
        return "--ftp names no host";
    std::string decoded;
    if (!PercentDecode(path, &decoded))
        return "the path in --ftp has a bad %-escape or a control character";
    // Trailing slashes are dropped but a lone "/" stays. For example, "/backup//" becomes
    // "/backup".
    while (decoded.size() > 1 && decoded.back() == '/')
        decoded.pop_back();
    // An empty path or "/" leaves baseDirectory at its default.
    if (decoded.size() > 1)
        s.baseDirectory = decoded;
    return "";
}

std::string PromptPassword(const std::string& user, const std::string& host) {
    // Without a terminal there is no prompt and the password is empty. The prompt goes to stderr,
    // so stdout stays free for results.
    if (!::isatty(STDIN_FILENO))
        return "";
    std::fprintf(stderr, "FTP password for %s@%s: ", user.c_str(), host.c_str());
    termios old{};
    // Echo is switched off only when the terminal settings could be read; otherwise the password
    // is shown as it is typed.
    bool restore = ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (restore) {
        termios quiet = old;
        // Only ECHO is cleared. TCSAFLUSH discards any input typed before the prompt appeared.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string password;
    int c;
    // Reads up to a newline or EOF; the newline itself is not kept.
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        password.push_back(static_cast<char>(c));
    if (restore)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    // Ends the prompt line, because the user's Enter key was not echoed.
    std::fputc('\n', stderr);
    return password;
}
} // namespace

void FtpOptions::AddTo(CLI::App& cmd) {
    cmd.add_option("--ftp", url,
                   "Save to an FTP server instead: ftp://[user@]host[:port]/[path]; the password "
                   "comes from QNFAT_FTP_PASSWORD, ~/.netrc or a prompt");
    cmd.add_flag("--anonymous", anonymous, "Log in to the FTP server anonymously");
    cmd.add_option("--tls", tls, "FTP over TLS: try (when offered), require, off")
        ->check(CLI::IsMember({"try", "require", "off"}));
    // Runs after the whole command line is parsed and only when --ftp was given, so a bad URL or a
    // missing password stops the command before any work starts.
    cmd.parse_complete_callback([this] {
        if (!Used())
            return;
        // A terminal on stdin counts as a password source, because the user can be prompted there.
        if (std::string problem = FtpOptionsProblem(*this, ::isatty(STDIN_FILENO) != 0);
            !problem.empty())
            throw CLI::ValidationError("--ftp", problem);
    });
}

std::string FtpOptionsProblem(const FtpOptions& o, bool terminal) {
    FtpSettings s;
    if (std::string problem = ParseUrl(o.url, s); !problem.empty())
        return problem;
    // Any one of these sources is enough.
    if (o.anonymous || IsAnonymous(s.user) || std::getenv("QNFAT_FTP_PASSWORD") ||
        NetrcReadable() || terminal)
        return "";
    return "no password for " + s.user + "@" + s.host +
           ": set QNFAT_FTP_PASSWORD, add the server to ~/.netrc or run on a terminal";
}

std::optional<FtpSettings> SettingsFrom(const FtpOptions& o) {
    // Checked again so that a problem is printed rather than thrown. Once this passes the URL is
    // known to parse, which is why the ParseUrl result below is ignored.
    if (std::string problem = FtpOptionsProblem(o, ::isatty(STDIN_FILENO) != 0); !problem.empty()) {
        std::fprintf(stderr, "qnfat: %s\n", problem.c_str());
        return std::nullopt;
    }
    FtpSettings s;
    ParseUrl(o.url, s);
    // Any value other than "require" or "off" maps to Try; AddTo already limits the accepted
    // values.
    s.tls = o.tls == "require" ? FtpTls::Require : o.tls == "off" ? FtpTls::Off : FtpTls::Try;
    if (o.anonymous) {
        // In this branch the user name is whatever ClickAnonymous leaves in the login; s.password
        // is never set here.
        FtpLogin login{s.host, s.user, "", "", false};
        ClickAnonymous(login);
        s.user = login.user;
        return s;
    }
    // An empty user becomes "anonymous" before the password source is chosen.
    if (s.user.empty())
        s.user = "anonymous";
    // The sources are tried in order: environment, then .netrc, then a prompt. An anonymous user
    // with neither of the first two gets no prompt and an empty password.
    if (const char* env = std::getenv("QNFAT_FTP_PASSWORD")) {
        s.password = env;
    } else if (NetrcReadable()) {
        s.useNetrc = true;
    } else if (!IsAnonymous(s.user)) {
        s.password = PromptPassword(s.user, s.host);
    }
    return s;
}

bool ConnectForSaving(FtpDestination& dest, EventSink& sink) {
    sink.OnNotice({LogChannel::RemoteSaving, RemoteEvent::RemoteSavingSelected,
                   "Remote FTP Saving Selected"});
    std::string error;
    if (!dest.Connect(&error)) {
        // The log names the failure only when the library gave no text of its own.
        if (error == "Remote FTP Connection Failed")
            sink.OnNotice({LogChannel::RemoteSaving, RemoteEvent::ConnectionFailed,
                           "Remote Connection Failed"});
        // The error text is printed to stderr on every failure, whether or not the log row above
        // was added.
        std::fprintf(stderr, "qnfat: %s\n", error.c_str());
        return false;
    }
    sink.OnNotice({LogChannel::RemoteSaving, RemoteEvent::CurrentDirectory,
                   dest.FtpBaseDirectory() + " is the Current Directory"});
    if (dest.InClear())
        sink.OnNotice(
            {LogChannel::RemoteSaving, RemoteEvent::InClear,
             dest.ServerName() + " offers no TLS: the login and the files travel in the clear"});
    return true;
}

void ReportLeftBehind(const FtpDestination& dest) {
    for (const std::string& path : dest.LeftBehind())
        std::fprintf(stderr, "qnfat: a partial upload is left on the server as %s; delete it\n",
                     EscapeForListing(path, true).c_str());
}

} // namespace qnfat::cli
