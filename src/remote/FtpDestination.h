#pragma once
// An FTP server as a save destination, on libcurl: passive mode, binary
// transfers, one control connection reused for every command. Each file is
// streamed to the server under a temporary name while it is extracted and
// renamed when whole; every upload and folder creation is checked.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fat/SaveDestination.h"

namespace qnfat {

enum class FtpTls { Try, Require, Off };

// A transfer that moves no byte for this long, or a server that leaves a
// command unanswered for this long, is ended.
inline constexpr std::chrono::milliseconds FtpNoProgressLimit{60'000};

struct FtpSettings {
    std::string host;
    unsigned port = 0; // 0: the default FTP port
    std::string user;
    std::string password;  // never logged, shown or stored
    bool useNetrc = false; // take the password from ~/.netrc when none is given
    FtpTls tls = FtpTls::Try;
    std::string baseDirectory; // empty: the server's directory after login
    std::chrono::milliseconds noProgressLimit = FtpNoProgressLimit;
};

class FtpDestination final : public SaveDestination {
  public:
    explicit FtpDestination(FtpSettings settings);
    ~FtpDestination() override;

    // Logs in and reads the base directory. On failure `error` holds the
    // library's own text, or "Remote FTP Connection Failed" when it gave none.
    bool Connect(std::string* error);
    const std::string& FtpBaseDirectory() const { return base_; }
    // After Connect with FtpTls::Try: the server offered no TLS, so the login
    // went, and the files will go, in the clear.
    bool InClear() const;
    // The server as messages name it: "host" or "host:port".
    std::string ServerName() const;

    // Polled while a transfer or command runs: once it returns true, the
    // transfer ends within a fraction of a second, however the server behaves.
    void StopWhen(std::function<bool()> stopRequested);
    // Called between the steps of a transfer: it may block while the user is
    // asked whether to abort, and nothing is sent meanwhile; it returns true
    // when it did, and that time does not count as a stalled transfer.
    void PauseWith(std::function<bool()> wait);
    // Partial uploads that could not be removed from the server, by path.
    const std::vector<std::string>& LeftBehind() const;

    std::unique_ptr<DestFolder> OpenTop(std::string* error) override;
    std::unique_ptr<DestFolder> MakeFolder(DestFolder& parent, const std::u16string& name,
                                           std::string* error) override;
    std::unique_ptr<DestFile> CreateFile(DestFolder& parent, const std::u16string& name,
                                         std::string* error) override;
    std::string DisplayText(const DestFolder& parent, const std::u16string& name) const override;
    bool StopOnWriteFailure() const override { return false; }

    struct Impl; // the connection, shared with the files being uploaded

  private:
    // A name for a new file in `folder` that no file there has: the name, or
    // the name with " (n)"; and a temporary name to upload it under. The folder
    // is listed once and remembered.
    bool ChooseNames(const std::string& folder, const std::string& name, std::string* chosen,
                     std::string* temporary, std::string* error);

    std::unique_ptr<Impl> impl_;
    FtpSettings settings_;
    std::string base_;
};

// A name from a disk made safe as one remote path component: no "/", no control
// characters (CR and LF would end the FTP command), not "." or "..".
std::string SafeRemoteName(const std::u16string& name);

} // namespace qnfat
