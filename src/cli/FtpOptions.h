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
    void AddTo(CLI::App& cmd);
    bool Used() const { return !url.empty(); }
};

// Turns the options into settings. The password comes from QNFAT_FTP_PASSWORD,
// then ~/.netrc, then a prompt on a terminal; never from the command line.
// Prints the reason and returns nullopt on a bad URL.
std::optional<FtpSettings> SettingsFrom(const FtpOptions& options);

// Logs in as the login dialog does, logging each step to `sink`; on failure
// prints the library's text (or "Remote FTP Connection Failed") and returns false.
bool ConnectForSaving(FtpDestination& dest, EventSink& sink);

} // namespace qnfat::cli
