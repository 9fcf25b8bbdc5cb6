#include "cli/FtpOptions.h"

#include <cstdio>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

#include "remote/RemoteRules.h"

namespace qnfat::cli {

void FtpOptions::AddTo(CLI::App& cmd) {
    cmd.add_option("--ftp", url,
                   "Save to an FTP server instead: ftp://[user@]host[:port]/[path]; the password "
                   "comes from QNFAT_FTP_PASSWORD, ~/.netrc or a prompt");
    cmd.add_flag("--anonymous", anonymous, "Log in to the FTP server anonymously");
    cmd.add_option("--tls", tls, "FTP over TLS: try (when offered), require, off")
        ->check(CLI::IsMember({"try", "require", "off"}));
}

namespace {
std::string PromptPassword(const std::string& user, const std::string& host) {
    if (!::isatty(STDIN_FILENO))
        return "";
    std::fprintf(stderr, "FTP password for %s@%s: ", user.c_str(), host.c_str());
    termios old{};
    bool restore = ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (restore) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string password;
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        password.push_back(static_cast<char>(c));
    if (restore)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fputc('\n', stderr);
    return password;
}
} // namespace

std::optional<FtpSettings> SettingsFrom(const FtpOptions& o) {
    const std::string scheme = "ftp://";
    if (o.url.rfind(scheme, 0) != 0) {
        std::fprintf(stderr, "qnfat: --ftp takes ftp://[user@]host[:port]/[path]\n");
        return std::nullopt;
    }
    std::string rest = o.url.substr(scheme.size());
    std::string path;
    if (auto slash = rest.find('/'); slash != std::string::npos) {
        path = rest.substr(slash);
        rest = rest.substr(0, slash);
    }
    FtpSettings s;
    if (auto at = rest.rfind('@'); at != std::string::npos) {
        s.user = rest.substr(0, at);
        rest = rest.substr(at + 1);
        if (s.user.find(':') != std::string::npos) {
            std::fprintf(stderr, "qnfat: put no password in --ftp; use QNFAT_FTP_PASSWORD, "
                                 "~/.netrc or the prompt\n");
            return std::nullopt;
        }
    }
    if (auto colon = rest.rfind(':'); colon != std::string::npos) {
        s.port = PortFromText(rest.substr(colon + 1));
        rest = rest.substr(0, colon);
    }
    s.host = rest;
    if (s.host.empty()) {
        std::fprintf(stderr, "qnfat: --ftp names no host\n");
        return std::nullopt;
    }
    if (path.size() > 1)
        s.baseDirectory = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    s.tls = o.tls == "require" ? FtpTls::Require : o.tls == "off" ? FtpTls::Off : FtpTls::Try;
    if (o.anonymous) {
        FtpLogin login{s.host, s.user, "", "", false};
        ClickAnonymous(login);
        s.user = login.user;
        return s;
    }
    if (s.user.empty())
        s.user = "anonymous";
    if (const char* env = std::getenv("QNFAT_FTP_PASSWORD")) {
        s.password = env;
    } else {
        s.useNetrc = true;
        std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
        bool netrc = !home.empty() && ::access((home + "/.netrc").c_str(), R_OK) == 0;
        if (!netrc)
            s.password = PromptPassword(s.user, s.host);
    }
    return s;
}

bool ConnectForSaving(FtpDestination& dest, EventSink& sink) {
    sink.OnNotice({LogChannel::RemoteSaving, 5, "Remote FTP Saving Selected"});
    std::string error;
    if (!dest.Connect(&error)) {
        // The log names the failure only when the library gave no text of its own.
        if (error == "Remote FTP Connection Failed")
            sink.OnNotice({LogChannel::RemoteSaving, 7, "Remote Connection Failed"});
        std::fprintf(stderr, "qnfat: %s\n", error.c_str());
        return false;
    }
    sink.OnNotice(
        {LogChannel::RemoteSaving, 6, dest.FtpBaseDirectory() + " is the Current Directory"});
    return true;
}

} // namespace qnfat::cli
