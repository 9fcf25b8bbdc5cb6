// qnfat-open-disk DEVICE: run through pkexec by the desktop app, opens one disk
// read-only and hands its descriptor back on standard output (a socket). It
// does nothing else, so the rights it runs with reach no further.
#include <cstdio>

#include "disk/DiskRights.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qnfat-open-disk DEVICE (started by qnfat-gui)\n");
        return 2;
    }
    const int rc = qnfat::ServeDiskDescriptor(argv[1], 1);
    if (rc == 2)
        std::fprintf(stderr, "qnfat-open-disk: standard output must be the app's socket\n");
    return rc;
}
