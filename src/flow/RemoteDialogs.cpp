/*
 * Reads the login dialog's port text, handles the Anonymous click, and turns the bytes counted so
 * far into the saving dialog's percentage.
 */
#include "flow/RemoteDialogs.h"

#include <algorithm>

namespace qnfat {

void ClickAnonymous(FtpLogin& login) {
    login.user = "Anonymous";
    login.anonymous = true;
}

unsigned PortFromText(const std::string& text) {
    // More than five characters cannot be a port and could not overflow here; "70000" passes this
    // check but exceeds 65535, so it gives 0.
    if (text.empty() || text.size() > 5)
        return 0;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535 ? value : 0;
}

int RemoteSaveProgress::Add(std::uint64_t fileSize) {
    std::uint64_t total = selection_ == 1 ? all_ : selection_ == 2 ? checked_ : all_;
    std::uint64_t d = (selection_ == 1 || selection_ == 2) ? total / 100 : total;
    saved_ += fileSize;
    // A total of 50 bytes gives d 0: the dialog shows 0 until saved reaches 50, then 100.
    if (d == 0)
        return saved_ >= total ? 100 : 0;
    return static_cast<int>(std::min<std::uint64_t>(saved_ / d, 100));
}

} // namespace qnfat
