// A real FTP server (pyftpdlib from Debian's python3-pyftpdlib) on 127.0.0.1 with
// a free port and a fresh home folder, started for a test and stopped after it.
#pragma once

#include <string>
#include <sys/types.h>

#include "support/ImageBuilder.h"

namespace qnfat::test {

class FtpServer {
  public:
    struct Options {
        bool anonymous = false; // no user: anonymous login
        bool writable = true;   // false: every upload and folder creation is refused
        int port = 0;           // 0: a free port
    };
    explicit FtpServer(Options options);
    FtpServer() : FtpServer(Options{}) {}
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    int port() const { return port_; }
    const std::string& home() const { return home_.path(); }
    static constexpr const char* User = "recovery";
    static constexpr const char* Password = "s3cret-Pa55";

  private:
    TempDir home_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// True when the machine has the server (tests skip otherwise).
bool FtpServerAvailable();

} // namespace qnfat::test
