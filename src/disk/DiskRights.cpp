/*
 * Passes an open disk descriptor from a helper process to the app over a Unix stream socket. The
 * helper checks that the path is absolute and names a block device, then opens it read-only. It
 * sends one message: a status byte, a text, and on success the descriptor as SCM_RIGHTS ancillary
 * data. The app side spawns the helper with its standard output on one end of a socketpair, reads
 * that single message from the other end, and then reaps the helper.
 */
#include "disk/DiskRights.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qnfat {

namespace {
constexpr char Sent = '0';
constexpr char Refused = '1';
constexpr std::size_t MaxMessage = 1024;

// The body is the status byte plus at most MaxMessage-1 bytes of text, so it always fits the
// receiver's MaxMessage buffer. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
// Anything less than the whole body in one call counts as failure.
bool SendMessage(int socket, char status, const std::string& text, int fd) {
    std::string body(1, status);
    body += text.substr(0, MaxMessage - 1);
    iovec iov{body.data(), body.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    }
    ssize_t n;
    do
        n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(body.size());
}
} // namespace

int ServeDiskDescriptor(const std::string& path, int socket) {
    struct stat st {};
    // Exit code 2 sends nothing, since there is no socket to send it on.
    if (::fstat(socket, &st) != 0 || !S_ISSOCK(st.st_mode))
        return 2;
    if (path.empty() || path[0] != '/')
        return SendMessage(socket, Refused, path + " is not an absolute path", -1), 1;
    // O_NONBLOCK: opening a device node must not wait on a tape or a modem
    // that a hostile path could name; it is cleared before the descriptor goes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        SendMessage(socket, Refused,
                    "cannot open " + path + " for reading: " + std::strerror(errno), -1);
        return 1;
    }
    // Only disks: these rights must never read an ordinary file for the user.
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) {
        ::close(fd);
        SendMessage(socket, Refused, path + " is not a disk", -1);
        return 1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The peer receives its own copy of the descriptor, so the helper's copy is closed whether or
    // not the send worked.
    const bool sent = SendMessage(socket, Sent, path, fd);
    ::close(fd);
    return sent ? 0 : 1;
}

int ReceiveDiskDescriptor(int socket, std::string* error) {
    char body[MaxMessage] = {};
    iovec iov{body, sizeof body};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    int fd = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
    const std::string text = n > 1 ? std::string(body + 1, static_cast<std::size_t>(n - 1)) : "";
    // Success needs the Sent status, a descriptor, and control data that was not truncated. On any
    // other answer a received descriptor is closed, so it does not stay open in the app.
    if (n > 0 && body[0] == Sent && fd >= 0 && !(msg.msg_flags & MSG_CTRUNC))
        return fd;
    if (fd >= 0)
        ::close(fd);
    // n <= 0 covers both a recvmsg error and end of stream, such as when the helper exited without
    // writing.
    if (error)
        *error = n <= 0               ? "the disk was not opened (no answer from the helper)"
                 : body[0] == Refused ? text
                                      : "the helper's answer made no sense";
    return -1;
}

int OpenDiskWithRights(const std::vector<std::string>& command, const std::string& path,
                       std::string* error) {
    if (command.empty()) {
        if (error)
            *error = "no command to open the disk with";
        return -1;
    }
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        if (error)
            *error = std::string("cannot make a socket: ") + std::strerror(errno);
        return -1;
    }
    std::vector<std::string> args = command;
    args.push_back(path);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves the helper's copy without close-on-exec; every other
    // descriptor of ours stays behind.
    posix_spawn_file_actions_adddup2(&actions, sv[1], STDOUT_FILENO);
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0] and reports failure in its return value, not in
    // errno. The parent's copy of sv[1] is closed right after, so once the helper exits the
    // receive sees end of stream instead of waiting forever.
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sv[1]);
    if (rc != 0) {
        ::close(sv[0]);
        if (error)
            *error = "cannot start " + command[0] + ": " + std::strerror(rc);
        return -1;
    }
    std::string why;
    const int fd = ReceiveDiskDescriptor(sv[0], &why);
    ::close(sv[0]);
    int status = 0;
    // Reaps the helper even when a descriptor came, so no zombie process is left behind.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (fd < 0 && error) {
        // pkexec ends with 126 when the user dismissed the password dialog.
        if (why.rfind("the disk was not opened", 0) == 0 && WIFEXITED(status) &&
            WEXITSTATUS(status) == 126)
            why = "the rights to read the disk were not given";
        *error = why;
    }
    return fd;
}

} // namespace qnfat
