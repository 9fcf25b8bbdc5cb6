#pragma once
// An FTP server as a save destination, on libcurl: passive mode, binary
// transfers, one control connection reused for every command. Each file is
// streamed to the server while it is extracted; every upload and folder
// creation is checked.
#include <memory>
#include <string>

#include "fat/SaveDestination.h"

namespace qnfat {

enum class FtpTls { Try, Require, Off };

struct FtpSettings {
    std::string host;
    unsigned port = 0; // 0: the default FTP port
    std::string user;
    std::string password;  // never logged, shown or stored
    bool useNetrc = false; // take the password from ~/.netrc when none is given
    FtpTls tls = FtpTls::Try;
    std::string baseDirectory; // empty: the server's directory after login
};

class FtpDestination final : public SaveDestination {
  public:
    explicit FtpDestination(FtpSettings settings);
    ~FtpDestination() override;

    // Logs in and reads the base directory. On failure `error` holds the
    // library's own text, or "Remote FTP Connection Failed" when it gave none.
    bool Connect(std::string* error);
    const std::string& FtpBaseDirectory() const { return base_; }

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
    // the name with " (n)". The folder is listed once and remembered.
    bool ChooseName(const std::string& folder, const std::string& name, std::string* chosen,
                    std::string* error);

    std::unique_ptr<Impl> impl_;
    FtpSettings settings_;
    std::string base_;
};

// A name from a disk made safe as one remote path component: no "/", no control
// characters (CR and LF would end the FTP command), not "." or "..".
std::string SafeRemoteName(const std::u16string& name);

} // namespace qnfat
