#include "imaging/DestinationCheck.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace qnfat {

namespace fs = std::filesystem;

namespace {

std::string ReadText(const std::string& path, std::size_t limit = 1 << 20) {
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

struct DiskPieces {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> devs; // the disk and its partitions
    std::vector<std::string> names;                            // their kernel names
};

// The device major:minor and, when it is a disk, its partitions.
DiskPieces PiecesOf(std::uint32_t major, std::uint32_t minor, const DeviceTree& tree) {
    DiskPieces p;
    p.devs.emplace_back(major, minor);
    std::error_code ec;
    fs::path dir = fs::canonical(
        tree.sysRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor), ec);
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

std::string DevText(std::uint32_t major, std::uint32_t minor) {
    return std::to_string(major) + ":" + std::to_string(minor);
}

bool Identify(const std::string& path, FileIdentity& id, std::string* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (error)
            *error = path + ": " + std::strerror(errno);
        return false;
    }
    id.block = S_ISBLK(st.st_mode);
    id.major = id.block ? ::major(st.st_rdev) : 0;
    id.minor = id.block ? ::minor(st.st_rdev) : 0;
    id.fileSystem = st.st_dev;
    id.inode = st.st_ino;
    return true;
}

} // namespace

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

std::string CloneConflict(const FileIdentity& source, const FileIdentity& destination,
                          const std::string& destinationPath, const std::vector<MountEntry>& mounts,
                          const DeviceTree& tree) {
    const std::string& dest = destinationPath;
    if (!destination.block) {
        if (!source.block && source.fileSystem == destination.fileSystem &&
            source.inode == destination.inode)
            return "The destination " + dest + " is the source. Choose another destination.";
        return "";
    }
    if (source.block && source.major == destination.major && source.minor == destination.minor)
        return "The destination " + dest + " is the source disk. Choose another destination.";
    DiskPieces destPieces = PiecesOf(destination.major, destination.minor, tree);
    if (source.block) {
        if (Contains(destPieces, source.major, source.minor))
            return "The source is a partition of the destination " + dest +
                   "; writing it would destroy the source. Choose another destination.";
        DiskPieces sourcePieces = PiecesOf(source.major, source.minor, tree);
        if (Contains(sourcePieces, destination.major, destination.minor))
            return "The destination " + dest +
                   " is a partition of the source disk; writing it would destroy the source. "
                   "Choose another destination.";
    } else if (Contains(destPieces, ::major(source.fileSystem), ::minor(source.fileSystem))) {
        return "The source image lies on the destination " + dest +
               "; writing it would destroy the source. Choose another destination.";
    }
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

std::string CheckCloneDestination(const std::string& sourcePath, const std::string& destinationPath,
                                  const DeviceTree& tree, const std::string& mountInfoPath) {
    FileIdentity dest, source;
    std::string error;
    if (!Identify(destinationPath, dest, &error))
        return "The destination cannot be examined: " + error;
    if (!sourcePath.empty() && !Identify(sourcePath, source, &error))
        return "The source cannot be examined: " + error;
    if (sourcePath.empty())
        source.fileSystem = static_cast<dev_t>(-1); // matches nothing
    auto mounts = ParseMountInfo(ReadText(mountInfoPath));
    std::string conflict = CloneConflict(source, dest, destinationPath, mounts, tree);
    if (!conflict.empty() || dest.block)
        return conflict;
    // A file behind a loop device is a disk in use.
    std::error_code ec;
    fs::path real = fs::canonical(destinationPath, ec);
    for (const auto& entry : fs::directory_iterator(tree.sysRoot + "/block", ec)) {
        std::string backing =
            FirstLine(ReadText((entry.path() / "loop/backing_file").string(), 4096));
        if (backing.empty() || real.empty())
            continue;
        std::error_code e2;
        fs::path backingReal = fs::canonical(backing, e2);
        if ((e2 ? fs::path(backing) : backingReal) == real)
            return "The destination " + destinationPath + " is attached to the loop device " +
                   entry.path().filename().string() +
                   ". Detach it, or name the loop device as the destination.";
    }
    return "";
}

std::string CheckImageDestination(const std::string& sourcePath, const std::string& imagePath) {
    FileIdentity source, image;
    if (sourcePath.empty() || !Identify(sourcePath, source, nullptr) ||
        !Identify(imagePath, image, nullptr))
        return ""; // a new file cannot be the source
    if (!source.block && !image.block && source.fileSystem == image.fileSystem &&
        source.inode == image.inode)
        return "The image file " + imagePath +
               " is the source; creating it would destroy the source. Name another file.";
    if (source.block && image.block && source.major == image.major && source.minor == image.minor)
        return "The image file " + imagePath + " is the source disk. Name a file.";
    return "";
}

} // namespace qnfat
