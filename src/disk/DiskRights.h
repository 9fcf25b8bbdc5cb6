#pragma once
// Reading a disk the user has no rights to: a small helper program, started
// through pkexec, opens the disk read-only and hands the descriptor back over a
// Unix socket. The app never runs with those rights itself, so the hostile
// bytes of the disk are parsed, and the recovered files written, as the user.
#include <string>
#include <vector>

namespace qnfat {

// The helper's side: `path` must name a block device; it is opened read-only
// and its descriptor (or the reason it could not be) is sent over `socket`.
// Returns the helper's exit code: 0 sent, 1 refused or failed (the reason was
// sent), 2 `socket` is no socket.
int ServeDiskDescriptor(const std::string& path, int socket);

// The app's side: the descriptor the helper sent, or -1 with `error` (the
// helper's reason, or that nothing came).
int ReceiveDiskDescriptor(int socket, std::string* error);

// Runs `command` followed by `path` (e.g. {"pkexec", "/usr/libexec/qnfat/qnfat-open-disk"})
// with its standard output on a fresh socket, and returns the descriptor it
// sends (-1 with `error`). Blocks until the command ends: keep it off a
// window's thread, since pkexec may wait for a password.
int OpenDiskWithRights(const std::vector<std::string>& command, const std::string& path,
                       std::string* error);

} // namespace qnfat
