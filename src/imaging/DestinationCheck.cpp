#include "imaging/DestinationCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <linux/loop.h>
#include <linux/major.h>
#include <optional>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qnfat {

namespace fs = std::filesystem;

namespace {

// sysfs attributes are regular files; anything else under a replayed tree (a
// FIFO, a device) is not read, so it can neither block nor act.
std::string ReadText(const std::string& path, std::size_t limit = 1 << 20) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return "";
    std::ifstream in(path, std::ios::binary);
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

bool ParseNumber(const std::string& s, std::uint32_t& out) {
    if (s.empty() || s.size() > 9)
        return false;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    out = v;
    return true;
}

bool ParseU64(const std::string& s, std::uint64_t& out) {
    if (s.empty() || s.size() > 20)
        return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    out = v;
    return true;
}

bool ParseDev(const std::string& s, std::uint32_t& major, std::uint32_t& minor) {
    auto colon = s.find(':');
    return colon != std::string::npos && ParseNumber(s.substr(0, colon), major) &&
           ParseNumber(s.substr(colon + 1), minor);
}

// mountinfo escapes blanks and backslashes as \ooo.
std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            bool octal = true;
            for (std::size_t k = 1; k <= 3; ++k)
                if (s[i + k] < '0' || s[i + k] > '7')
                    octal = false;
            if (octal) {
                out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 +
                                         (s[i + 3] - '0'));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::string DevText(std::uint32_t major, std::uint32_t minor) {
    return std::to_string(major) + ":" + std::to_string(minor);
}

fs::path SysDir(const DeviceTree& tree, std::uint32_t major, std::uint32_t minor,
                std::error_code& ec) {
    return fs::canonical(tree.sysRoot + "/dev/block/" + DevText(major, minor), ec);
}

struct DiskPieces {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> devs; // the disk and its partitions
    std::vector<std::string> names;                            // their kernel names
};

// The device major:minor and, when it is a disk, its partitions.
DiskPieces PiecesOf(std::uint32_t major, std::uint32_t minor, const DeviceTree& tree) {
    DiskPieces p;
    p.devs.emplace_back(major, minor);
    std::error_code ec;
    fs::path dir = SysDir(tree, major, minor, ec);
    if (ec)
        return p;
    p.names.push_back(dir.filename().string());
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::error_code e2;
        if (!fs::exists(entry.path() / "partition", e2))
            continue;
        std::uint32_t a = 0, b = 0;
        if (ParseDev(FirstLine(ReadText((entry.path() / "dev").string(), 64)), a, b))
            p.devs.emplace_back(a, b);
        p.names.push_back(entry.path().filename().string());
    }
    return p;
}

bool Contains(const DiskPieces& p, std::uint32_t major, std::uint32_t minor) {
    for (const auto& [a, b] : p.devs)
        if (a == major && b == minor)
            return true;
    return false;
}

// ---- What a device or file is stored on ----

constexpr std::uint64_t kEnd = std::numeric_limits<std::uint64_t>::max();

// Bytes [first, end) of a device or file; kEnd: to its end, however long.
struct Range {
    std::uint64_t first = 0;
    std::uint64_t end = kEnd;
};

std::uint64_t AddCapped(std::uint64_t a, std::uint64_t b) {
    return a > kEnd - b ? kEnd : a + b;
}

bool Overlap(const Range& a, const Range& b) {
    return a.first < b.end && b.first < a.end;
}

// Where bytes `inner` of a piece lie in what holds it, the piece being the
// `length` bytes (kEnd: all the rest) from `offset`.
Range Place(const Range& inner, std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t end = std::min(inner.end, length);
    const std::uint64_t first = std::min(inner.first, end);
    return {AddCapped(offset, first), AddCapped(offset, end)};
}

// A place bytes are kept: a block device, or a file.
struct Node {
    bool file = false;
    std::uint32_t major = 0, minor = 0; // a device
    bool identified = false;            // a file whose device and inode are known
    dev_t fileSystem = 0;
    ino_t inode = 0;
    std::string path; // a file's path, canonical where it resolves
};

Node DeviceNode(std::uint32_t major, std::uint32_t minor) {
    Node n;
    n.major = major;
    n.minor = minor;
    return n;
}

Node FileNode(const FileIdentity& id) {
    Node n;
    n.file = true;
    n.identified = true;
    n.fileSystem = id.fileSystem;
    n.inode = id.inode;
    n.path = id.path;
    return n;
}

bool Same(const Node& a, const Node& b) {
    if (a.file != b.file)
        return false;
    if (!a.file)
        return a.major == b.major && a.minor == b.minor;
    if (a.identified && b.identified)
        return a.fileSystem == b.fileSystem && a.inode == b.inode;
    // A loop device whose file could only be named, not identified.
    return !a.path.empty() && a.path == b.path;
}

std::string CanonicalOr(const std::string& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    return ec ? path : real.string();
}

// What a loop device reads, as its driver tells (LOOP_GET_STATUS64 on the
// device node: the file's device and inode, whatever its path names now, even
// from another mount namespace) or, failing that, as sysfs shows it.
struct LoopBacking {
    bool bound = false;
    bool overDevice = false;            // a loop device over a block device
    std::uint32_t major = 0, minor = 0; // that device
    Node file;                          // else the file it reads
    std::uint64_t offset = 0;
    std::uint64_t sizeLimit = 0; // 0: to the end of the file
    std::string shown;           // the backing path as the kernel gives it
};

// loop_info64 carries device numbers in the kernel's exported encoding.
void DecodeDev(std::uint64_t v, std::uint32_t& major, std::uint32_t& minor) {
    major = static_cast<std::uint32_t>((v & 0xfff00) >> 8);
    minor = static_cast<std::uint32_t>((v & 0xff) | ((v >> 12) & 0xfff00));
}

// Only a node that is the very loop device sysfs describes is opened (read-only).
bool QueryLoop(const std::string& node, std::uint32_t major, std::uint32_t minor,
               loop_info64& status) {
    struct stat st {};
    if (major != LOOP_MAJOR || ::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) ||
        ::major(st.st_rdev) != major || ::minor(st.st_rdev) != minor)
        return false;
    int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat opened {};
    bool ok = ::fstat(fd, &opened) == 0 && S_ISBLK(opened.st_mode) &&
              opened.st_rdev == st.st_rdev && ::ioctl(fd, LOOP_GET_STATUS64, &status) == 0;
    ::close(fd);
    return ok;
}

LoopBacking ReadLoop(const fs::path& dir, std::uint32_t major, std::uint32_t minor,
                     const DeviceTree& tree) {
    LoopBacking loop;
    std::string shown = FirstLine(ReadText((dir / "loop/backing_file").string(), 4096));
    const std::string deleted = " (deleted)";
    const bool gone = shown.size() > deleted.size() &&
                      shown.compare(shown.size() - deleted.size(), deleted.size(), deleted) == 0;
    if (gone)
        shown.resize(shown.size() - deleted.size());
    loop.shown = shown;
    std::uint64_t value = 0;
    if (ParseU64(FirstLine(ReadText((dir / "loop/offset").string(), 64)), value))
        loop.offset = value;
    if (ParseU64(FirstLine(ReadText((dir / "loop/sizelimit").string(), 64)), value))
        loop.sizeLimit = value;

    loop_info64 status{};
    if (QueryLoop(tree.devRoot + "/" + dir.filename().string(), major, minor, status)) {
        loop.bound = true;
        loop.offset = status.lo_offset;
        loop.sizeLimit = status.lo_sizelimit;
        if (loop.shown.empty()) {
            const auto* name = reinterpret_cast<const char*>(status.lo_file_name);
            loop.shown.assign(name, strnlen(name, sizeof status.lo_file_name));
        }
        if (status.lo_rdevice != 0) {
            loop.overDevice = true;
            DecodeDev(status.lo_rdevice, loop.major, loop.minor);
        } else {
            std::uint32_t a = 0, b = 0;
            DecodeDev(status.lo_device, a, b);
            loop.file.file = true;
            loop.file.identified = true;
            loop.file.fileSystem = ::makedev(a, b);
            loop.file.inode = static_cast<ino_t>(status.lo_inode);
            loop.file.path = gone ? shown : CanonicalOr(shown);
        }
        return loop;
    }
    if (shown.empty())
        return loop; // not attached
    loop.bound = true;
    loop.file.file = true;
    struct stat st {};
    if (!gone && ::stat(shown.c_str(), &st) == 0) {
        if (S_ISBLK(st.st_mode)) {
            loop.overDevice = true;
            loop.major = ::major(st.st_rdev);
            loop.minor = ::minor(st.st_rdev);
            return loop;
        }
        loop.file.identified = true;
        loop.file.fileSystem = st.st_dev;
        loop.file.inode = st.st_ino;
    }
    // Without the driver's answer a file gone by this name can only be compared
    // by the name; a new file there then counts as the same, which errs on the
    // side of the source.
    loop.file.path = gone ? shown : CanonicalOr(shown);
    return loop;
}

// One node a source or destination is stored on, and how it was reached.
struct Reach {
    Node node;
    Range range; // the bytes of `node` in use
    // Set when reached through a file of the file system on this device: two
    // different files of one file system share no bytes.
    std::optional<Node> fileOn;
    int from = -1; // the reach it was found from
    int depth = 0;
    std::string step; // how `from` stands on this node, for the user
};

// Every node below a device or file: partitions to their disk, stacked
// devices (dm, md: sysfs `slaves`, the mirror of `holders`) to what they are
// stacked on, loop devices to their file or device, files to the device of
// their file system. A cycle is cut; a stack deeper than any real one ends the
// walk with `cut` set.
class StorageWalk {
  public:
    StorageWalk(const DeviceTree& tree, const std::vector<MountEntry>& mounts)
        : tree_(tree), mounts_(mounts) {}

    std::vector<Reach> reaches;
    bool cut = false;

    void Start(const FileIdentity& id, const std::string& path) {
        if (id.block)
            Device(id.major, id.minor, {}, std::nullopt, -1, "");
        else if (id.created)
            FileSystemOf(id.fileSystem, "the new file " + path + " would lie", -1);
        else
            File(FileNode(id), {}, std::nullopt, -1, "");
    }

    std::string NameOf(const Node& n) const {
        if (n.file)
            return n.path.empty() ? "a file" : n.path;
        std::error_code ec;
        fs::path dir = SysDir(tree_, n.major, n.minor, ec);
        std::string name = ec ? "" : dir.filename().string();
        return name.empty() ? "the device " + DevText(n.major, n.minor) : name;
    }

  private:
    static constexpr int kMaxDepth = 16;
    static constexpr std::size_t kMaxReaches = 4096;
    static constexpr std::size_t kMaxSlaves = 256;

    int Push(Reach r) {
        if (reaches.size() >= kMaxReaches || r.depth > kMaxDepth) {
            cut = true;
            return -1;
        }
        for (int i = r.from; i >= 0; i = reaches[static_cast<std::size_t>(i)].from)
            if (Same(reaches[static_cast<std::size_t>(i)].node, r.node))
                return -1; // a cycle: this node is already on the way here
        reaches.push_back(std::move(r));
        return static_cast<int>(reaches.size()) - 1;
    }

    int DepthAfter(int from) const {
        return from < 0 ? 0 : reaches[static_cast<std::size_t>(from)].depth + 1;
    }

    void Device(std::uint32_t major, std::uint32_t minor, Range range, std::optional<Node> fileOn,
                int from, std::string step) {
        const int at = Push(
            {DeviceNode(major, minor), range, fileOn, from, DepthAfter(from), std::move(step)});
        if (at < 0)
            return;
        std::error_code ec;
        const fs::path dir = SysDir(tree_, major, minor, ec);
        if (ec)
            return;
        const std::string name = dir.filename().string();
        if (fs::exists(dir / "partition", ec)) {
            const fs::path disk = dir.parent_path();
            std::uint32_t a = 0, b = 0;
            if (ParseDev(FirstLine(ReadText((disk / "dev").string(), 64)), a, b)) {
                std::uint64_t start = 0, size = 0;
                Range inDisk; // where the partition lies when sysfs does not say
                if (ParseU64(FirstLine(ReadText((dir / "start").string(), 64)), start) &&
                    ParseU64(FirstLine(ReadText((dir / "size").string(), 64)), size) && size > 0 &&
                    start <= kEnd / 512 && size <= kEnd / 512)
                    inDisk = Place(range, start * 512, size * 512);
                Device(a, b, inDisk, fileOn, at,
                       name + " is a partition of " + disk.filename().string());
            }
        }
        if (fs::is_directory(dir / "loop", ec))
            Loop(dir, major, minor, at);
        std::size_t seen = 0;
        for (const auto& entry : fs::directory_iterator(dir / "slaves", ec)) {
            if (++seen > kMaxSlaves) {
                cut = true;
                break;
            }
            std::error_code e2;
            const fs::path slave = fs::canonical(entry.path(), e2);
            std::uint32_t a = 0, b = 0;
            if (e2 || !ParseDev(FirstLine(ReadText((slave / "dev").string(), 64)), a, b))
                continue;
            // Which part of the slave a dm or md device maps is not followed.
            Device(a, b, {}, reaches[static_cast<std::size_t>(at)].fileOn, at,
                   name + " is stacked on " + slave.filename().string());
        }
    }

    void Loop(const fs::path& dir, std::uint32_t major, std::uint32_t minor, int at) {
        const LoopBacking loop = ReadLoop(dir, major, minor, tree_);
        if (!loop.bound)
            return;
        const Reach here = reaches[static_cast<std::size_t>(at)];
        const Range inBacking =
            Place(here.range, loop.offset, loop.sizeLimit ? loop.sizeLimit : kEnd);
        std::string step = dir.filename().string() + " is a loop device over " +
                           (loop.overDevice ? "" : "the file ") + loop.shown;
        if (loop.offset || loop.sizeLimit)
            step += " from byte " + std::to_string(loop.offset);
        if (loop.sizeLimit)
            step += " (" + std::to_string(loop.sizeLimit) + " bytes)";
        if (loop.overDevice)
            Device(loop.major, loop.minor, inBacking, here.fileOn, at, std::move(step));
        else
            File(loop.file, inBacking, here.fileOn, at, std::move(step));
    }

    void File(Node file, Range range, std::optional<Node> fileOn, int from, std::string step) {
        const int at = Push({file, range, fileOn, from, DepthAfter(from), std::move(step)});
        if (at < 0 || !file.identified)
            return;
        FileSystemOf(file.fileSystem, (file.path.empty() ? "the file" : file.path) + " lies", at);
    }

    // `subject` ("P lies") is on the file system of each node found.
    void FileSystemOf(dev_t fileSystem, const std::string& subject, int from) {
        for (const Node& n : FileSystemNodes(fileSystem)) {
            std::string step = subject + " on the file system of " + NameOf(n);
            if (n.file)
                File(n, {}, n, from, std::move(step));
            else
                Device(n.major, n.minor, {}, n, from, std::move(step));
        }
    }

    // The device a file system is kept on. File systems such as btrfs, or one
    // served by FUSE, show a private device number; their mount names what
    // holds them (a device, or an image file).
    std::vector<Node> FileSystemNodes(dev_t fileSystem) const {
        if (::major(fileSystem) != 0)
            return {DeviceNode(::major(fileSystem), ::minor(fileSystem))};
        std::vector<Node> found;
        for (const MountEntry& m : mounts_) {
            if (m.major != 0 || m.minor != ::minor(fileSystem) || m.source.rfind('/', 0) != 0)
                continue;
            std::optional<Node> n = NodeOfMountSource(m.source);
            if (n && std::none_of(found.begin(), found.end(),
                                  [&](const Node& f) { return Same(f, *n); }))
                found.push_back(*n);
        }
        return found;
    }

    std::optional<Node> NodeOfMountSource(const std::string& source) const {
        const fs::path real = CanonicalOr(source);
        // A device node is known by its kernel name (also in a replayed tree,
        // whose nodes are plain files).
        if (real.parent_path() == fs::path(CanonicalOr(tree_.devRoot)))
            if (std::optional<Node> n = DeviceNamed(real.filename().string()))
                return n;
        struct stat st {};
        if (::stat(source.c_str(), &st) != 0)
            return DeviceNamed(real.filename().string());
        if (S_ISBLK(st.st_mode))
            return DeviceNode(::major(st.st_rdev), ::minor(st.st_rdev));
        if (!S_ISREG(st.st_mode))
            return std::nullopt;
        FileIdentity id;
        id.fileSystem = st.st_dev;
        id.inode = st.st_ino;
        id.path = real.string();
        return FileNode(id);
    }

    std::optional<Node> DeviceNamed(const std::string& name) const {
        std::error_code ec;
        std::size_t seen = 0;
        for (const auto& entry : fs::directory_iterator(tree_.sysRoot + "/dev/block", ec)) {
            if (++seen > kMaxReaches)
                break;
            std::error_code e2;
            std::uint32_t a = 0, b = 0;
            const fs::path dir = fs::canonical(entry.path(), e2);
            if (!e2 && dir.filename() == name && ParseDev(entry.path().filename().string(), a, b))
                return DeviceNode(a, b);
        }
        return std::nullopt;
    }

    const DeviceTree& tree_;
    const std::vector<MountEntry>& mounts_;
};

// The steps from the start of a walk down to reach `at`.
std::vector<std::string> StepsTo(const StorageWalk& walk, int at) {
    std::vector<std::string> steps;
    for (int i = at; i >= 0; i = walk.reaches[static_cast<std::size_t>(i)].from)
        if (!walk.reaches[static_cast<std::size_t>(i)].step.empty())
            steps.push_back(walk.reaches[static_cast<std::size_t>(i)].step);
    std::reverse(steps.begin(), steps.end());
    return steps;
}

struct Sharing {
    std::string text;    // "" when nothing is shared
    bool unsure = false; // the stacks could not be followed to their end
};

// What `output` shares with `source`, as a sentence starting with `subject`
// (e.g. "The destination /dev/loop3").
Sharing SharedStorage(const FileIdentity& source, const std::string& sourcePath,
                      const FileIdentity& output, const std::string& outputPath,
                      const std::string& subject, const std::vector<MountEntry>& mounts,
                      const DeviceTree& tree) {
    StorageWalk from(tree, mounts), to(tree, mounts);
    from.Start(source, sourcePath);
    to.Start(output, outputPath);
    int bestSource = -1, bestOutput = -1, bestDepth = 0;
    for (std::size_t i = 0; i < from.reaches.size(); ++i)
        for (std::size_t j = 0; j < to.reaches.size(); ++j) {
            const Reach& s = from.reaches[i];
            const Reach& o = to.reaches[j];
            if (!Same(s.node, o.node) || !Overlap(s.range, o.range) ||
                (s.fileOn && o.fileOn && Same(*s.fileOn, *o.fileOn)))
                continue;
            if (bestSource < 0 || s.depth + o.depth < bestDepth) {
                bestSource = static_cast<int>(i);
                bestOutput = static_cast<int>(j);
                bestDepth = s.depth + o.depth;
            }
        }
    if (bestSource < 0) {
        if (from.cut || to.cut)
            return {subject + " cannot be told apart from the source " + sourcePath +
                        ": the devices stacked below them go deeper than can be followed.",
                    true};
        return {};
    }
    const Reach& met = to.reaches[static_cast<std::size_t>(bestOutput)];
    std::vector<std::string> outputSteps = StepsTo(to, bestOutput);
    std::vector<std::string> sourceSteps = StepsTo(from, bestSource);
    if (outputSteps.empty() && sourceSteps.empty())
        return {subject + (met.node.file ? " is the source itself (the same file)."
                                         : " is the source device itself.")};
    std::string text = subject + " shares storage with the source " + sourcePath + ": ";
    bool first = true;
    for (const auto* steps : {&outputSteps, &sourceSteps})
        for (const std::string& step : *steps) {
            text += (first ? "" : "; ") + step;
            first = false;
        }
    if (!outputSteps.empty() && !sourceSteps.empty())
        text += "; both use the same bytes of " + to.NameOf(met.node);
    return {text + "."};
}

std::string Conflict(const FileIdentity* source, const std::string& sourcePath,
                     const FileIdentity& destination, const std::string& destinationPath,
                     const std::vector<MountEntry>& mounts, const DeviceTree& tree) {
    const std::string& dest = destinationPath;
    if (source) {
        Sharing shared = SharedStorage(*source, sourcePath, destination, dest,
                                       "The destination " + dest, mounts, tree);
        if (!shared.text.empty())
            return shared.text + " Cloning onto it " + (shared.unsure ? "could" : "would") +
                   " change the source, which must stay as it is. Choose a destination that "
                   "shares no disk, partition or file with the source.";
    }
    if (!destination.block)
        return "";
    for (const MountEntry& m :
         MountsUsingDisk(destination.major, destination.minor, mounts, tree)) {
        bool self = m.major == destination.major && m.minor == destination.minor;
        std::string what = self ? "is mounted at " + m.mountPoint
                                : "holds a mounted partition (" +
                                      (m.source.empty() ? DevText(m.major, m.minor) : m.source) +
                                      " at " + m.mountPoint + ")";
        return "The destination " + dest + " " + what +
               ". Cloning would overwrite a file system in use; unmount it first.";
    }
    return "";
}

} // namespace

bool IdentifyPath(const std::string& path, FileIdentity& id, std::string* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (error)
            *error = path + ": " + std::strerror(errno);
        return false;
    }
    id = {};
    id.block = S_ISBLK(st.st_mode);
    id.major = id.block ? ::major(st.st_rdev) : 0;
    id.minor = id.block ? ::minor(st.st_rdev) : 0;
    id.fileSystem = st.st_dev;
    id.inode = st.st_ino;
    if (!id.block)
        id.path = CanonicalOr(path);
    return true;
}

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
    std::vector<MountEntry> mounts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string word;
        while (fields >> word)
            f.push_back(word);
        // id parent major:minor root mount-point options [optional...] - type source ...
        if (f.size() < 5)
            continue;
        MountEntry m;
        if (!ParseDev(f[2], m.major, m.minor))
            continue;
        m.mountPoint = Unescape(f[4]);
        for (std::size_t i = 5; i + 2 < f.size(); ++i)
            if (f[i] == "-") {
                m.source = Unescape(f[i + 2]);
                break;
            }
        mounts.push_back(std::move(m));
    }
    return mounts;
}

std::vector<MountEntry> MountsUsingDisk(std::uint32_t major, std::uint32_t minor,
                                        const std::vector<MountEntry>& mounts,
                                        const DeviceTree& tree) {
    DiskPieces pieces = PiecesOf(major, minor, tree);
    std::vector<MountEntry> using_;
    for (const MountEntry& m : mounts) {
        bool hit = Contains(pieces, m.major, m.minor);
        // File systems such as btrfs show a private device number; their source
        // still names the device.
        if (!hit && m.source.rfind("/", 0) == 0) {
            std::error_code ec;
            fs::path real = fs::canonical(m.source, ec);
            std::string name = (ec ? fs::path(m.source) : real).filename().string();
            for (const std::string& n : pieces.names)
                if (n == name)
                    hit = true;
        }
        if (hit)
            using_.push_back(m);
    }
    return using_;
}

std::string CloneConflict(const FileIdentity& source, const std::string& sourcePath,
                          const FileIdentity& destination, const std::string& destinationPath,
                          const std::vector<MountEntry>& mounts, const DeviceTree& tree) {
    return Conflict(&source, sourcePath, destination, destinationPath, mounts, tree);
}

std::string OutputConflict(const FileIdentity& source, const std::string& sourcePath,
                           const FileIdentity& output, const std::string& outputPath,
                           const std::string& what, const std::vector<MountEntry>& mounts,
                           const DeviceTree& tree) {
    Sharing shared = SharedStorage(source, sourcePath, output, outputPath, what + " " + outputPath,
                                   mounts, tree);
    if (shared.text.empty())
        return "";
    return shared.text + " Writing it " + (shared.unsure ? "could" : "would") +
           " change the source, which must stay as it is. Save it on a disk that holds no part "
           "of the source.";
}

std::string CheckCloneDestination(const std::string& sourcePath, const std::string& destinationPath,
                                  const DeviceTree& tree, const std::string& mountInfoPath) {
    FileIdentity dest, source;
    std::string error;
    if (!IdentifyPath(destinationPath, dest, &error))
        return "The destination cannot be examined: " + error;
    if (!sourcePath.empty() && !IdentifyPath(sourcePath, source, &error))
        return "The source cannot be examined: " + error;
    auto mounts = ParseMountInfo(ReadText(mountInfoPath));
    std::string conflict = Conflict(sourcePath.empty() ? nullptr : &source, sourcePath, dest,
                                    destinationPath, mounts, tree);
    if (!conflict.empty() || dest.block)
        return conflict;
    // A file behind a loop device is a disk in use.
    const Node destNode = FileNode(dest);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tree.sysRoot + "/block", ec)) {
        std::error_code e2;
        const fs::path dir = fs::canonical(entry.path(), e2);
        std::uint32_t major = 0, minor = 0;
        if (e2 || !fs::is_directory(dir / "loop", e2) ||
            !ParseDev(FirstLine(ReadText((dir / "dev").string(), 64)), major, minor))
            continue;
        const LoopBacking loop = ReadLoop(dir, major, minor, tree);
        if (loop.bound && !loop.overDevice && Same(loop.file, destNode))
            return "The destination " + destinationPath + " is attached to the loop device " +
                   dir.filename().string() +
                   ". Detach it, or name the loop device as the destination.";
    }
    return "";
}

std::string CheckOutputFile(const std::string& sourcePath, const std::string& outputPath,
                            const std::string& what, const DeviceTree& tree,
                            const std::string& mountInfoPath) {
    FileIdentity source, output;
    if (sourcePath.empty() || !IdentifyPath(sourcePath, source, nullptr))
        return ""; // nothing to read, nothing to change
    if (!IdentifyPath(outputPath, output, nullptr)) {
        // A new file lies on its folder's file system; a dangling symbolic link
        // is created where it points.
        fs::path where = outputPath;
        for (int hops = 0; hops < 40; ++hops) {
            std::error_code ec;
            if (!fs::is_symlink(fs::symlink_status(where, ec)))
                break;
            fs::path target = fs::read_symlink(where, ec);
            if (ec)
                break;
            where = target.is_absolute() ? target : where.parent_path() / target;
        }
        fs::path folder = where.parent_path().empty() ? fs::path(".") : where.parent_path();
        FileIdentity folderId;
        if (!IdentifyPath(folder.string(), folderId, nullptr))
            return ""; // it cannot be created either
        output.created = true;
        output.fileSystem = folderId.fileSystem;
    }
    auto mounts = ParseMountInfo(ReadText(mountInfoPath));
    return OutputConflict(source, sourcePath, output, outputPath, what, mounts, tree);
}

std::string CheckImageDestination(const std::string& sourcePath, const std::string& imagePath,
                                  const DeviceTree& tree, const std::string& mountInfoPath) {
    return CheckOutputFile(sourcePath, imagePath, "The image file", tree, mountInfoPath);
}

std::optional<std::uint64_t> FreeBytesFor(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty())
        folder = ".";
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

} // namespace qnfat
