// The rules of the remote-saving dialogs: the login fields and the saving
// dialog's percentage.
#include <gtest/gtest.h>

#include <utility>

#include "flow/RemoteDialogs.h"

namespace qnfat {
namespace {

TEST(RemoteDialogs, ProgressPortAndAnonymous) {
    RemoteSaveProgress progress(2, 5000, 1000);
    EXPECT_EQ(progress.Add(600), 60);
    EXPECT_EQ(progress.Add(400), 100);
    RemoteSaveProgress tiny(1, 50, 0); // below 100 bytes: no division by zero
    EXPECT_EQ(tiny.Add(50), 100);

    for (auto [text, port] : {std::pair{"", 0u},
                              {"21", 21u},
                              {"2121", 2121u},
                              {"65535", 65535u},
                              {"65536", 0u},
                              {"12a", 0u},
                              {"999999", 0u}})
        EXPECT_EQ(PortFromText(text), port) << text;

    FtpLogin login{"h", "someone", "typed before", "", false};
    ClickAnonymous(login);
    ClickAnonymous(login);
    EXPECT_EQ(login.user, "Anonymous");
    EXPECT_EQ(login.password, "typed before");
}

} // namespace
} // namespace qnfat
