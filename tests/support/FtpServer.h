// A real FTP server (pyftpdlib from Debian's python3-pyftpdlib) on 127.0.0.1 with
// a free port and a fresh home folder, started for a test and stopped after it.
// It can be told to misbehave during an upload, as a stalled or dying server does.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/ImageBuilder.h"

namespace qnfat::test {

class FtpServer {
  public:
    struct Options {
        bool anonymous = false; // no user: anonymous login
        bool writable = true;   // false: every upload and folder creation is refused
        int port = 0;           // 0: a free port
        // After this many bytes of an upload the server stops reading the data
        // connection and keeps it open; the control connection still answers.
        std::uint64_t stallAfterBytes = 0;
        // After this many bytes of an upload the server process ends at once,
        // leaving what it received on disk.
        std::uint64_t exitAfterBytes = 0;
    };
    explicit FtpServer(Options options);
    FtpServer() : FtpServer(Options{}) {}
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    int port() const { return port_; }
    const std::string& home() const { return home_.path(); }
    // The commands the server received, as "CMD argument" (PASS without its argument).
    std::vector<std::string> Commands() const;
    // Every file below the home folder, relative to it, sorted.
    std::vector<std::string> Files() const;
    static constexpr const char* User = "recovery";
    static constexpr const char* Password = "s3cret-Pa55";

  private:
    TempDir home_;
    TempDir state_; // the script and the command log, outside the served folder
    int port_ = 0;
    pid_t pid_ = -1;
};

// True when the machine has the server (tests skip otherwise).
bool FtpServerAvailable();

} // namespace qnfat::test
