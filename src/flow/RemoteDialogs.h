#pragma once
// Rules of the remote-saving dialogs and progress, as plain code the desktop app
// and the command line share: the login dialog's fields and the saving
// dialog's percentage.
#include <cstdint>
#include <string>

namespace qnfat {

// The login dialog's fields.
struct FtpLogin {
    std::string host;
    std::string user;
    std::string password; // never logged, shown or stored
    std::string portText; // digits only; empty means the FTP default port
    bool anonymous = false;
};

// "Anonymous" clicked: the login name becomes "Anonymous"; the password field is
// left as it is (it is disabled, not cleared). Clicking again changes nothing.
void ClickAnonymous(FtpLogin& login);

// The port text read as a decimal number; empty (or not a number) is 0, which
// lets the connection use the default FTP port. Values above 65535 are 0 too.
unsigned PortFromText(const std::string& text);

// The saving dialog's percentage: before each file of size F, SavedBytes grows by
// F and the percentage is SavedBytes / (total / 100). Totals below 100 bytes show
// 100 once everything is counted instead of dividing by zero.
class RemoteSaveProgress {
  public:
    // saveSelection 1 = everything (total of all files), 2 = checked items.
    RemoteSaveProgress(int saveSelection, std::uint64_t allTotal, std::uint64_t checkedTotal)
        : selection_(saveSelection), all_(allTotal), checked_(checkedTotal) {}
    int Add(std::uint64_t fileSize);
    std::uint64_t SavedBytes() const { return saved_; }

  private:
    int selection_;
    std::uint64_t all_, checked_, saved_ = 0;
};

} // namespace qnfat
