/*
 * Runs pyftpdlib in a child Python process, fed an embedded server script, and waits until its
 * loopback port accepts connections. The destructor stops it with SIGTERM. The script takes its
 * settings as positional arguments, and the constructor builds its argument vector in exactly that
 * order. It appends every received command to a log in a separate state folder, and can stall or
 * end itself mid-upload. Commands and Files read that log and the served folder back for
 * assertions.
 */
#include "support/FtpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn, so the server inherits this process's environment.
extern char** environ;

namespace qnfat::test {

namespace {
// Debian's interpreter, which has Debian's python3-pyftpdlib.
constexpr const char* Python = "/usr/bin/python3";

// The server, with a command log and the two ways of failing mid-upload.
// Arguments: port, home, command log, user ("" for anonymous), password,
// writable, stall-after bytes, exit-after bytes.
constexpr const char* Script = R"py(
import os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

port, home, log, user, password, writable, stall, exit_after = sys.argv[1:9]
stall, exit_after = int(stall), int(exit_after)
held = []  # stalled data connections, kept open

class Dtp(DTPHandler):
    def handle_read(self):
        DTPHandler.handle_read(self)
        if not self.receive or self.file_obj is None:
            return
        if exit_after and self.tot_bytes_received >= exit_after:
            self.file_obj.flush()
            os._exit(0)
        if stall and self.tot_bytes_received >= stall and self not in held:
            held.append(self)
            self.del_channel()
    handle_read_event = handle_read

class Handler(FTPHandler):
    dtp_handler = Dtp
    def pre_process_command(self, line, cmd, arg):
        with open(log, "a") as f:
            f.write(cmd + (" " + arg if arg and cmd != "PASS" else "") + "\n")
        FTPHandler.pre_process_command(self, line, cmd, arg)

perm = "elradfmwMT" if writable == "1" else "elr"
authorizer = DummyAuthorizer()
if user:
    authorizer.add_user(user, password, home, perm=perm)
else:
    authorizer.add_anonymous(home, perm=perm)
Handler.authorizer = authorizer
FTPServer(("127.0.0.1", int(port)), Handler).serve_forever()
)py";

// Binding to port 0 on loopback makes the kernel pick an unused port. getsockname reads the number
// back, and the socket is closed before the server binds that port.
int FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// True when a TCP connect to the loopback port succeeds. The constructor polls this to know the
// server is listening.
bool Accepts(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}
} // namespace

// The interpreter exits with 0 only when the pyftpdlib import succeeds.
bool FtpServerAvailable() {
    return RunCommand({Python, "-c", "import pyftpdlib"}).exitCode == 0;
}

// Port 0 in the options means a port chosen by FreePort.
FtpServer::FtpServer(Options options) : port_(options.port ? options.port : FreePort()) {
    // The script lives in state_, not home_, so it never shows up among the served files.
    const std::string script = state_.file("server.py");
    {
        std::ofstream out(script);
        out << Script;
    }
    // The order must match the script's sys.argv[1:9] unpacking: port, home, log, user, password,
    // writable, stall, exit-after. An empty user makes the script set up anonymous login.
    std::vector<std::string> args{Python,
                                  script,
                                  std::to_string(port_),
                                  home_.path(),
                                  state_.file("commands.log"),
                                  options.anonymous ? "" : User,
                                  Password,
                                  options.writable ? "1" : "0",
                                  std::to_string(options.stallAfterBytes),
                                  std::to_string(options.exitAfterBytes)};
    // argv points into the strings held by args, which stay alive through the posix_spawn call.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr go to /dev/null, so the server's output does not mix into the
    // test output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&pid_, Python, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start the FTP server");
    // Polls every 50 ms and gives up after 10 seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Accepts(port_)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the FTP server did not start on port " +
                                     std::to_string(port_));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Waits after SIGTERM so that the child is reaped before the temporary folders are removed.
FtpServer::~FtpServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

// One entry per log line. The script writes PASS without its argument.
std::vector<std::string> FtpServer::Commands() const {
    std::vector<std::string> commands;
    std::ifstream in(state_.file("commands.log"));
    for (std::string line; std::getline(in, line);)
        commands.push_back(line);
    return commands;
}

// Lists regular files only (folders are left out) as paths relative to home, sorted so the order
// does not depend on the file system.
std::vector<std::string> FtpServer::Files() const {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home()))
        if (e.is_regular_file())
            files.push_back(std::filesystem::relative(e.path(), home()).string());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace qnfat::test
