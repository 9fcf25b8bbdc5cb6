/*
 * Builds and inspects FAT disk images for tests. It runs partitioning, formatting and mtools
 * programs as child processes, and reads or patches image bytes directly. Every child goes through
 * RunCommand. It merges the inherited environment with fixed settings and the caller's overrides,
 * connects all three standard streams to pipes, and pumps them until they close. The volume
 * helpers address a partition as image@@offset through FatVolume::spec. ReadLayout decodes a boot
 * sector so that FAT entries and data offsets can be located. TempDir gives helpers a scratch
 * folder that is removed when it goes out of scope.
 */
#include "ImageBuilder.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <random>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace qnfat::test {
namespace {

// strerror(errno) is read when this is called, so it must come right after the failing call.
[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Move-only owner of one file descriptor. -1 means none. Moving leaves the source at -1, and
// close() may be called any number of times.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Self-move is guarded; otherwise close() would shut the descriptor that is about to be kept.
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { close(); }

    int get() const { return fd_; }
    void close() {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
    }

  private:
    int fd_ = -1;
};

Fd OpenFile(const std::string& path, int flags) {
    // O_CLOEXEC keeps this descriptor out of every spawned child. Mode 0644 only applies when
    // O_CREAT creates the file.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        ThrowErrno("cannot open " + path);
    return Fd(fd);
}

struct Pipe {
    Fd read, write;
};

// Both ends are close-on-exec. A child only gets the copies that dup2 places on its descriptors 0
// to 2.
Pipe MakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        ThrowErrno("pipe2");
    return {Fd(fds[0]), Fd(fds[1])};
}

// Joins argv with spaces for error messages. Any argument that is empty or holds a space, tab,
// quote, backslash or dollar is wrapped in single quotes. For example, {"mdir", "-i", "a b"}
// gives: mdir -i 'a b'.
std::string Describe(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& arg : argv) {
        if (!text.empty())
            text += ' ';
        const bool plain = !arg.empty() && arg.find_first_of(" \t'\"\\$") == std::string::npos;
        text += plain ? arg : "'" + arg + "'";
    }
    return text;
}

// Settings under which the tools give the same bytes and the same text on any
// machine: mtools skips its geometry check (a volume inside an image never
// matches the disk geometry), always writes long names, takes every timestamp
// from SOURCE_DATE_EPOCH and lists in one fixed date/time format; UTF-8 lets
// non-ASCII long names round-trip through mdir.
const std::map<std::string, std::string>& BaseEnvironment() {
    // A function-local static, built once on first use.
    static const std::map<std::string, std::string> base = {
        {"MTOOLS_SKIP_CHECK", "1"},
        {"MTOOLS_NO_VFAT", "0"},
        {"MTOOLS_TWENTY_FOUR_HOUR_CLOCK", "1"},
        {"MTOOLS_DATE_STRING", "yyyy-mm-dd"},
        {"SOURCE_DATE_EPOCH", std::to_string(kImageEpoch)},
        {"TZ", "UTC"},
        {"LC_ALL", "C.UTF-8"},
    };
    return base;
}

// SIGPIPE is held back while we feed a child's stdin, so a child that exits
// without reading all of it yields EPIPE instead of killing the test.
class SigpipeGuard {
  public:
    // Blocks SIGPIPE for this thread and records whether one was already pending. The destructor
    // then only consumes a SIGPIPE raised while the guard was in place.
    SigpipeGuard() {
        sigemptyset(&pipeSet_);
        sigaddset(&pipeSet_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSet_, &oldMask_);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeGuard() {
        sigset_t pending;
        sigpending(&pending);
        // A zero-timeout sigtimedwait removes the SIGPIPE our writes raised. Restoring the old
        // mask therefore does not deliver it.
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            timespec zero{};
            sigtimedwait(&pipeSet_, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    sigset_t pipeSet_{};
    sigset_t oldMask_{};
    bool wasPending_ = false;
};

// Pumps stdin text into the child and drains its stdout and stderr together,
// so neither side can block the other on a full pipe.
void Pump(Fd& in, const std::string& stdinText, Fd& out, Fd& err, RunResult& result) {
    // Non-blocking, so a write of a long text returns a partial count instead of hanging while the
    // child is not reading.
    if (::fcntl(in.get(), F_SETFL, O_NONBLOCK) != 0)
        ThrowErrno("fcntl");
    std::size_t written = 0;
    // An empty text closes stdin at once, so the child sees end of input immediately.
    if (stdinText.empty())
        in.close();

    char buffer[65536];
    // Loops until all three descriptors are closed. Closed ones are -1 in the pollfd array, and
    // poll ignores negative descriptors.
    while (in.get() >= 0 || out.get() >= 0 || err.get() >= 0) {
        pollfd fds[3] = {{in.get(), POLLOUT, 0}, {out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno("poll");
        }
        // Any event, including an error or a hang-up, leads to a write attempt. A failing write
        // then closes the pipe.
        if (in.get() >= 0 && fds[0].revents != 0) {
            ssize_t n = ::write(in.get(), stdinText.data() + written, stdinText.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            // EPIPE surfaces here as an error because SIGPIPE is blocked; a hard error or a fully
            // written text closes stdin.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == stdinText.size())
                in.close(); // done, or the child stopped reading (EPIPE)
        }
        Fd* sources[2] = {&out, &err};
        std::string* sinks[2] = {&result.out, &result.err};
        for (int i = 0; i < 2; ++i) {
            if (sources[i]->get() < 0 || fds[i + 1].revents == 0)
                continue;
            // Reads at most 64 KiB per ready stream on each pass. End of file, or any error other
            // than EINTR, closes that stream.
            ssize_t n = ::read(sources[i]->get(), buffer, sizeof buffer);
            if (n > 0)
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                sources[i]->close();
        }
    }
}

// sfdisk and mkfs.fat live in /usr/sbin, which an ordinary user's PATH on
// Debian leaves out; the sbin folders are searched after PATH.
std::string FindProgram(const std::string& name, const std::string& path) {
    // A name containing a slash is used as given, without any search.
    if (name.find('/') != std::string::npos)
        return name;
    // Searches PATH, then the sbin folders; an empty entry stands for the current folder. For
    // "sfdisk" with PATH "/usr/bin", it tries /usr/bin/sfdisk, then /usr/local/sbin, /usr/sbin and
    // /sbin.
    std::istringstream dirs(path + ":/usr/local/sbin:/usr/sbin:/sbin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        // Directories also carry the execute bit, so they are excluded explicitly.
        if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate))
            return candidate;
    }
    throw std::runtime_error("cannot start " + name + ": not found in PATH or sbin");
}

// Converts a path to mtools drive form. A path already starting with "::" is kept. Otherwise
// leading slashes are dropped and "::/" is prepended: "/a/b" gives "::/a/b", "a" gives "::/a", and
// "///" gives "::/".
std::string VolumePath(const std::string& path) {
    if (path.rfind("::", 0) == 0)
        return path;
    std::size_t start = path.find_first_not_of('/');
    return "::/" + (start == std::string::npos ? std::string() : path.substr(start));
}

// Every mtools call gets -i with the volume's spec, so it works on the partition inside the image.
// Because the run is checked, a nonzero exit throws.
RunResult Mtools(const std::string& tool, const FatVolume& vol, std::vector<std::string> args) {
    std::vector<std::string> argv = {tool, "-i", vol.spec()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommandChecked(argv);
}

// Builds a little-endian value of `size` bytes starting at `at`, from the highest byte down. at()
// throws when this runs past the end. For example, bytes 00 02 at offset 11 give 0x0200, which is
// 512.
std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | b.at(at + static_cast<std::size_t>(i));
    return value;
}

} // namespace

// TMPDIR is used when it is set and non-empty. mkdtemp fills in the XXXXXX in place, so the
// pattern becomes the real path.
TempDir::TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qnfat-test.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        ThrowErrno("mkdtemp " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

RunResult RunCommand(const std::vector<std::string>& argv, const std::string& stdinText,
                     const std::map<std::string, std::string>& env) {
    if (argv.empty())
        throw std::invalid_argument("RunCommand: empty argv");

    // Later layers win: the inherited environment, then the fixed settings, then the caller's env.
    // The map keeps one value per name.
    std::map<std::string, std::string> vars;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        std::size_t eq = entry.find('=');
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : BaseEnvironment())
        vars[key] = value;
    for (const auto& [key, value] : env)
        vars[key] = value;
    std::vector<std::string> envStrings;
    for (const auto& [key, value] : vars)
        envStrings.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    // posix_spawn takes non-const char pointers, so a writable copy of argv is made.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args)
        argp.push_back(s.data());
    argp.push_back(nullptr);

    // The program is resolved against the child's PATH after all overrides, not against this
    // process's PATH.
    const std::string program = FindProgram(argv[0], vars.count("PATH") ? vars["PATH"] : "");

    Pipe in = MakePipe(), out = MakePipe(), err = MakePipe();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe ends become the child's stdin, stdout and stderr. The originals are close-on-exec,
    // so they vanish in the child.
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, pipeOnly;
    sigemptyset(&none);
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    // The child starts with an empty signal mask and the default SIGPIPE action, regardless of
    // what this process blocks or ignores.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipeOnly);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Covers the whole pump below, where writes to a child that has exited would otherwise raise
    // SIGPIPE.
    SigpipeGuard guard;
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    // The parent drops the child's ends. If it kept a write end, its reads of stdout and stderr
    // would never see end of file.
    in.read.close();
    out.write.close();
    err.write.close();

    RunResult result;
    // On any failure while pumping, the child is killed and reaped before the error propagates.
    try {
        Pump(in.write, stdinText, out.read, err.read, result);
    } catch (...) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            ThrowErrno("waitpid");
    }
    // A child killed by a signal reports 128 plus the signal number, as a shell does; SIGKILL (9)
    // gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult RunCommandChecked(const std::vector<std::string>& argv, const std::string& stdinText,
                            const std::map<std::string, std::string>& env) {
    RunResult result = RunCommand(argv, stdinText, env);
    if (result.exitCode != 0) {
        // The message carries stderr first, then stdout.
        throw std::runtime_error(Describe(argv) + " exited with " +
                                 std::to_string(result.exitCode) + ":\n" + result.err + result.out);
    }
    return result;
}

// O_TRUNC empties the file, then ftruncate extends it to the requested size without writing any
// data.
void CreateSparseFile(const std::string& path, std::uint64_t bytes) {
    Fd fd = OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (::ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0)
        ThrowErrno("ftruncate " + path);
}

void Partition(const std::string& imagePath, const std::string& sfdiskScript) {
    // sfdisk reads the script on stdin. The flags keep it from asking the kernel to reread a
    // table, which fits a plain image file.
    RunCommandChecked({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", imagePath}, sfdiskScript);
}

void PartitionWithSectorSize(const std::string& imagePath, const std::string& sfdiskScript,
                             std::uint32_t sectorSize) {
    // fdisk's "I" command reads a script from a file name, so the script is written to a scratch
    // file. Its name is then typed on stdin, followed by "w".
    TempDir scratch;
    const std::string script = scratch.file("script");
    {
        Fd fd = OpenFile(script, O_WRONLY | O_CREAT | O_TRUNC);
        std::size_t done = 0;
        while (done < sfdiskScript.size()) {
            ssize_t n = ::write(fd.get(), sfdiskScript.data() + done, sfdiskScript.size() - done);
            if (n < 0 && errno != EINTR)
                ThrowErrno("write " + script);
            if (n > 0)
                done += static_cast<std::size_t>(n);
        }
    }
    // fdisk exits 0 even when the script is refused (and then writes the table
    // it had): only its report tells.
    const RunResult r = RunCommandChecked({"fdisk", "-b", std::to_string(sectorSize), imagePath},
                                          "I\n" + script + "\nw\n");
    if (r.out.find("Script successfully applied.") == std::string::npos)
        throw std::runtime_error("fdisk -b " + std::to_string(sectorSize) + " " + imagePath +
                                 " did not apply the script:\n" + r.out + r.err);
}

std::string FatVolume::spec() const {
    // mtools reads "@@" followed by a byte count as an offset into the image file.
    return image + "@@" + std::to_string(offsetBytes());
}

FatVolume Format(const std::string& imagePath, std::uint64_t offsetSectors,
                 std::uint64_t sizeSectors, int fatBits, int sectorsPerCluster,
                 const std::string& label) {
    if (fatBits != 16 && fatBits != 32)
        throw std::invalid_argument("Format: fatBits must be 16 or 32");
    // The size handed to mkfs.fat is in KiB, computed as sizeSectors / 2, which is why an even
    // count is required. For example, 2048 sectors are passed as "1024".
    if (sizeSectors == 0 || sizeSectors % 2 != 0)
        throw std::invalid_argument("Format: sizeSectors must be even and non-zero");
    // --offset places the file system at a sector of the image; the trailing
    // count (in KiB) bounds it to the partition instead of the rest of the file.
    std::vector<std::string> argv = {"mkfs.fat",
                                     "-F",
                                     std::to_string(fatBits),
                                     "-s",
                                     std::to_string(sectorsPerCluster),
                                     "-h",
                                     std::to_string(offsetSectors),
                                     "--invariant",
                                     "--offset",
                                     std::to_string(offsetSectors)};
    if (!label.empty()) {
        argv.push_back("-n");
        argv.push_back(label);
    }
    argv.push_back(imagePath);
    argv.push_back(std::to_string(sizeSectors / 2));
    RunCommandChecked(argv);
    FatVolume vol{imagePath, offsetSectors};
    // mkfs.fat only warns when a FAT32 gets fewer than 65525 clusters; such a
    // volume is FAT16 by the cluster-count rule every reader applies.
    const FatLayout layout = ReadLayout(vol);
    if (layout.fatBits != fatBits)
        throw std::runtime_error("Format: " + std::to_string(sizeSectors) + " sectors with " +
                                 std::to_string(sectorsPerCluster) + " per cluster give " +
                                 std::to_string(layout.clusterCount) + " clusters, not a FAT" +
                                 std::to_string(fatBits));
    return vol;
}

void MkDir(const FatVolume& vol, const std::string& path) {
    Mtools("mmd", vol, {VolumePath(path)});
}

void CopyIn(const FatVolume& vol, const std::string& hostFile, const std::string& dest) {
    // -D o: replace an existing file of that name instead of asking.
    Mtools("mcopy", vol, {"-D", "o", hostFile, VolumePath(dest)});
}

// The content goes to a scratch file, which is copied in and then removed along with the scratch
// folder when the function returns.
void WriteFile(const FatVolume& vol, const std::string& dest, const std::string& content) {
    TempDir scratch;
    const std::string host = scratch.file("content");
    {
        Fd fd = OpenFile(host, O_WRONLY | O_CREAT | O_TRUNC);
        std::size_t done = 0;
        while (done < content.size()) {
            ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
            if (n < 0 && errno != EINTR)
                ThrowErrno("write " + host);
            if (n > 0)
                done += static_cast<std::size_t>(n);
        }
    }
    CopyIn(vol, host, dest);
}

void Delete(const FatVolume& vol, const std::string& path) {
    Mtools("mdel", vol, {VolumePath(path)});
}

void RemoveDir(const FatVolume& vol, const std::string& path) {
    Mtools("mdeltree", vol, {VolumePath(path)});
}

// A "Directory for ::" header sets the current folder, with leading and trailing slashes removed.
// Lines that match neither a header nor the entry pattern are ignored. An entry seen before any
// header throws.
std::vector<MdirEntry> ParseMdirListing(const std::string& text) {
    // An entry line: short name and extension (which may hold non-ASCII
    // characters, so no fixed columns), size or <DIR>, date, time, one
    // am/pm-or-space character, then " " and the long name when there is one.
    // Summary lines ("3 files ... bytes") never carry a date after the count.
    static const std::regex entryLine(
        R"(^(\S.*?) +(<DIR>|[0-9]+) +([0-9]{4}-[0-9]{2}-[0-9]{2}) +([0-9]{1,2}:[0-9]{2})(.?)(?: (.*))?$)");
    static const std::string header = "Directory for ::";

    std::vector<MdirEntry> entries;
    std::optional<std::string> dir;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(header, 0) == 0) {
            std::string path = line.substr(header.size());
            while (!path.empty() && path.front() == '/')
                path.erase(path.begin());
            while (!path.empty() && path.back() == '/')
                path.pop_back();
            dir = path;
            continue;
        }
        std::smatch m;
        if (!std::regex_match(line, m, entryLine))
            continue;
        if (!dir)
            throw std::runtime_error("mdir listing: entry before any directory header: " + line);

        // Group 6 is the long name. Without it, the short name is split on whitespace, so "README
        // TXT" becomes "README.TXT" and "DOCS" stays "DOCS".
        std::string name = m[6].matched ? m[6].str() : std::string();
        if (name.empty()) {
            // No long name: "BASE EXT" or just "BASE", shown as BASE.EXT.
            std::istringstream shortName(m[1].str());
            std::string base, ext;
            shortName >> base >> ext;
            name = ext.empty() ? base : base + "." + ext;
        }
        // Every folder's "." and ".." entries are skipped.
        if (name == "." || name == "..")
            continue;

        MdirEntry entry;
        // Paths are relative to the root; entries in the root itself get no prefix.
        entry.path = dir->empty() ? name : *dir + "/" + name;
        entry.folder = m[2].str() == "<DIR>";
        entry.size = entry.folder ? 0 : std::stoull(m[2].str());
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<MdirEntry> ListAll(const FatVolume& vol) {
    // -/ lists recursively and -a includes hidden and system entries. The exit code is checked
    // below rather than through RunCommandChecked, because an empty root fails.
    const std::vector<std::string> argv = {"mdir", "-/", "-a", "-i", vol.spec(), "::"};
    RunResult result = RunCommand(argv);
    if (result.exitCode != 0) {
        // An empty root makes mdir report the root itself as not found.
        if (result.err.find("File \"::\" not found") != std::string::npos &&
            result.out.find("Directory for") == std::string::npos)
            return {};
        throw std::runtime_error(Describe(argv) + " exited with " +
                                 std::to_string(result.exitCode) + ":\n" + result.err);
    }
    std::vector<MdirEntry> entries = ParseMdirListing(result.out);
    // Sorted, so the result does not depend on the order of entries inside the directories.
    std::sort(entries.begin(), entries.end());
    return entries;
}

FatLayout ReadLayout(const FatVolume& vol) {
    const std::vector<std::uint8_t> b = ReadBytes(vol.image, vol.offsetBytes(), 512);
    FatLayout l;
    l.bytesPerSector = Le(b, 11, 2);
    l.sectorsPerCluster = Le(b, 13, 1);
    l.reservedSectors = Le(b, 14, 2);
    l.numFats = Le(b, 16, 1);
    l.rootEntries = Le(b, 17, 2);
    // A zero in the 16-bit total-sectors field at 19 means the 32-bit field at 32 holds the count.
    // Sectors per FAT work the same way, with 22 and 36.
    l.totalSectors = Le(b, 19, 2) != 0 ? Le(b, 19, 2) : Le(b, 32, 4);
    l.fatSectors = Le(b, 22, 2) != 0 ? Le(b, 22, 2) : Le(b, 36, 4);
    l.hiddenSectors = Le(b, 28, 4);
    if (l.bytesPerSector < 512 || l.sectorsPerCluster == 0 || l.numFats == 0 || l.fatSectors == 0 ||
        l.totalSectors == 0)
        throw std::runtime_error("ReadLayout: no FAT boot sector at " + vol.spec());

    // Root-directory sectors, rounded up: 512 entries × 32 bytes over 512-byte sectors gives 32. A
    // FAT32 volume has 0 root entries, which gives 0.
    const std::uint64_t rootSectors =
        (std::uint64_t(l.rootEntries) * 32 + l.bytesPerSector - 1) / l.bytesPerSector;
    const std::uint64_t firstDataSector =
        l.reservedSectors + std::uint64_t(l.numFats) * l.fatSectors + rootSectors;
    if (firstDataSector >= l.totalSectors)
        throw std::runtime_error("ReadLayout: data area outside the volume at " + vol.spec());
    l.clusterCount =
        static_cast<std::uint32_t>((l.totalSectors - firstDataSector) / l.sectorsPerCluster);
    // The type follows from the cluster count: below 4085 is FAT12, below 65525 is FAT16,
    // otherwise FAT32. For example, 70000 clusters give 32.
    l.fatBits = l.clusterCount < 4085 ? 12 : l.clusterCount < 65525 ? 16 : 32;

    const std::uint64_t base = vol.offsetBytes();
    l.fatOffset = base + std::uint64_t(l.reservedSectors) * l.bytesPerSector;
    l.dataOffset = base + firstDataSector * l.bytesPerSector;
    if (l.fatBits == 32) {
        // On FAT32 the root is a cluster chain whose first cluster is stored at byte 44.
        l.rootCluster = Le(b, 44, 4);
        l.rootDirOffset = l.clusterOffset(l.rootCluster);
    } else {
        // On FAT12 and FAT16 the root directory sits right after the last FAT copy.
        l.rootDirOffset = l.fatOffset + std::uint64_t(l.numFats) * l.fatSectors * l.bytesPerSector;
    }
    return l;
}

std::uint32_t ReadFatEntry(const FatVolume& vol, std::uint32_t cluster) {
    // The boot sector is read again on every call.
    const FatLayout l = ReadLayout(vol);
    if (l.fatBits == 32)
        return Le(ReadBytes(vol.image, l.fatOffset + std::uint64_t(cluster) * 4, 4), 0, 4) &
               0x0FFFFFFF;
    if (l.fatBits == 16)
        return Le(ReadBytes(vol.image, l.fatOffset + std::uint64_t(cluster) * 2, 2), 0, 2);
    throw std::runtime_error("ReadFatEntry: FAT12 is not supported");
}

void Patch(const std::string& path, std::uint64_t byteOffset,
           const std::vector<std::uint8_t>& bytes) {
    // There is no O_CREAT or O_TRUNC: a missing image throws, and the bytes are overwritten in
    // place.
    Fd fd = OpenFile(path, O_WRONLY);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd.get(), bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(byteOffset + done));
        if (n < 0 && errno != EINTR)
            ThrowErrno("pwrite " + path);
        if (n > 0)
            done += static_cast<std::size_t>(n);
    }
}

std::vector<std::uint8_t> ReadBytes(const std::string& path, std::uint64_t byteOffset,
                                    std::size_t count) {
    Fd fd = OpenFile(path, O_RDONLY);
    std::vector<std::uint8_t> bytes(count);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd.get(), bytes.data() + done, count - done,
                            static_cast<off_t>(byteOffset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowErrno("pread " + path);
        // A file that ends early throws instead of returning fewer bytes than requested.
        if (n == 0)
            throw std::runtime_error("ReadBytes: " + path + " ends before offset " +
                                     std::to_string(byteOffset + count));
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

std::string ReadFileText(const std::string& path) {
    Fd fd = OpenFile(path, O_RDONLY);
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowErrno("read " + path);
        if (n == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::uint64_t FindBytes(const std::string& path, const std::vector<std::uint8_t>& needle,
                        std::uint64_t from) {
    // An empty needle counts as a match at `from`.
    if (needle.empty())
        return from;
    Fd fd = OpenFile(path, O_RDONLY);
    constexpr std::size_t Chunk = 1 << 20;
    // Each read keeps the last needle.size() - 1 bytes of the previous one,
    // so a match across a chunk boundary is still seen.
    std::vector<std::uint8_t> window;
    std::uint64_t windowStart = from;
    std::vector<std::uint8_t> buffer(Chunk);
    std::uint64_t pos = from;
    for (;;) {
        ssize_t n = ::pread(fd.get(), buffer.data(), Chunk, static_cast<off_t>(pos));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowErrno("pread " + path);
        // End of file without a match returns kNotFound.
        if (n == 0)
            return kNotFound;
        window.insert(window.end(), buffer.begin(), buffer.begin() + n);
        pos += static_cast<std::uint64_t>(n);
        auto hit = std::search(window.begin(), window.end(), needle.begin(), needle.end());
        if (hit != window.end())
            return windowStart + static_cast<std::uint64_t>(hit - window.begin());
        // Keeps the last needle.size() - 1 bytes. With a 4-byte needle and a chunk ending at
        // offset P, the next window starts at P - 3, and a hit is mapped back through windowStart.
        const std::size_t keep = std::min(window.size(), needle.size() - 1);
        window.erase(window.begin(), window.end() - static_cast<std::ptrdiff_t>(keep));
        windowStart = pos - keep;
    }
}

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string RandomContent(std::size_t n, std::uint32_t seed) {
    // std::mt19937 is fully specified by the standard, so a given seed gives the same bytes on
    // every machine. Each output keeps only the low byte once converted to char.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

} // namespace qnfat::test
