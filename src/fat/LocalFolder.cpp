/*
 * Implements LocalFolderDestination for saving into a local folder. OpenTop creates the named
 * folder and opens it as a directory descriptor wrapped in a LocalFolder. MakeFolder and
 * CreateFile then work relative to a parent's descriptor: each turns the disk name into one path
 * component with SafeLocalName and, while the name exists, tries NumberedName variants. A
 * LocalFile is kept only by Commit, which stamps the FAT time and closes it. Because a LocalFile
 * borrows its parent's descriptor, the parent LocalFolder must outlive every file made in it.
 * DestinationFolderProblem is a separate check that creates nothing.
 */
#include "fat/LocalFolder.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/WriteAll.h"
#include "fat/DirTree.h"

namespace qnfat {

namespace {
// The plain name, then " (1)" up to " (9999)", before giving up.
constexpr int MaxUniqueTries = 10000;

// Owns the directory descriptor and closes it on destruction; the path is kept only for messages
// and child paths.
class LocalFolder final : public DestFolder {
  public:
    LocalFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~LocalFolder() override { ::close(fd_); }
    std::string DisplayPath() const override { return path_; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

  private:
    int fd_;
    std::string path_;
};

// dirfd_ is borrowed from the parent folder and never closed here; fd_ becomes -1 once Commit has
// run, which tells the destructor the file was kept.
class LocalFile final : public DestFile {
  public:
    LocalFile(int dirfd, int fd, std::string name, std::string path)
        : dirfd_(dirfd), fd_(fd), name_(std::move(name)), path_(std::move(path)) {}
    ~LocalFile() override {
        if (fd_ >= 0) {
            // Never committed: remove it rather than leave a partial file behind.
            ::close(fd_);
            ::unlinkat(dirfd_, name_.c_str(), 0);
        }
    }
    bool Write(const std::uint8_t* data, std::size_t size) override {
        int error = 0;
        if (WriteAll(fd_, data, size, error) == size)
            return true;
        error_ = std::strerror(error);
        return false;
    }
    // FAT date bits are year since 1980 (9-15), month (5-8) and day (0-4). FAT time bits are hours
    // (11-15), minutes (5-10) and seconds/2 (0-4). For example, fatTime 0x6B2F gives 13:25:30.
    bool Commit(std::uint16_t fatDate, std::uint16_t fatTime) override {
        unsigned month = (fatDate >> 5) & 15, day = fatDate & 31;
        // A zero or out-of-range month, or a zero day, leaves the file's times as they are; the
        // file is still closed and kept.
        if (month >= 1 && month <= 12 && day >= 1) {
            std::tm tm{};
            tm.tm_year = 80 + (fatDate >> 9);
            tm.tm_mon = static_cast<int>(month) - 1;
            tm.tm_mday = static_cast<int>(day);
            tm.tm_hour = fatTime >> 11;
            tm.tm_min = (fatTime >> 5) & 63;
            tm.tm_sec = (fatTime & 31) * 2;
            tm.tm_isdst = -1; // FAT times are local times
            std::time_t t = std::mktime(&tm);
            // If mktime fails, or futimens fails, the file keeps its current times, and Commit can
            // still succeed.
            if (t != static_cast<std::time_t>(-1)) {
                struct timespec times[2];
                times[0].tv_sec = t;
                times[0].tv_nsec = 0;
                times[1] = times[0];
                ::futimens(fd_, times);
            }
        }
        // fd_ is cleared before the check so the destructor never closes twice; a failed close
        // still unlinks the file and returns false.
        int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) {
            error_ = std::strerror(errno);
            ::unlinkat(dirfd_, name_.c_str(), 0);
            return false;
        }
        return true;
    }
    std::string Path() const override { return path_; }
    std::string Error() const override { return error_; }

  private:
    int dirfd_;
    int fd_;
    std::string name_;
    std::string path_;
    std::string error_;
};

// Reads errno, so it must be called before anything else can change it.
std::string Describe(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}
} // namespace

// Control characters, '/' and DEL become '_'. An empty name gives "_", "." gives "__" and ".."
// gives "___", so the result is never a special entry.
std::string SafeLocalName(const std::u16string& name) {
    std::u16string clean;
    for (char16_t c : name)
        clean.push_back(c < 0x20 || c == u'/' || c == 0x7F ? u'_' : c);
    std::string out = Utf16ToUtf8(clean);
    if (out.empty() || out == "." || out == "..")
        out = std::string(out.size() + 1, '_');
    // NAME_MAX is 255 bytes; cut at a character boundary, keeping a short extension.
    if (out.size() > 255) {
        std::string ext;
        auto dot = out.rfind('.');
        if (dot != std::string::npos && out.size() - dot <= 16)
            ext = out.substr(dot);
        std::size_t keep = 255 - ext.size();
        while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80)
            --keep;
        out = out.substr(0, keep) + ext;
    }
    return out;
}

// A leading dot (".profile") counts as part of the base. For example, "a.txt" with n = 2 gives "a
// (2).txt".
std::string NumberedName(const std::string& name, int n) {
    std::string suffix = " (" + std::to_string(n) + ")";
    auto dot = name.rfind('.');
    std::string base = name, ext;
    if (dot != std::string::npos && dot > 0) {
        base = name.substr(0, dot);
        ext = name.substr(dot);
    }
    // room leaves space for the suffix and for at most 200 bytes of extension; the base is cut at
    // a character boundary.
    std::size_t room = 255 - suffix.size() - std::min<std::size_t>(ext.size(), 200);
    if (base.size() > room) {
        while (room > 0 && (static_cast<unsigned char>(base[room]) & 0xC0) == 0x80)
            --room;
        base.resize(room);
    }
    return base + suffix + ext;
}

// Climbs one component at a time until stat succeeds: "a/b" tries "a", then "."; "/x" tries "/".
// Because ENOTDIR also climbs, a file in the path is found and reported as not a folder.
std::string DestinationFolderProblem(const std::string& folder) {
    if (folder.empty())
        return "no destination folder was given";
    std::string path = folder;
    struct stat st {};
    // The nearest part of the path that exists decides.
    while (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return Describe("cannot reach the destination folder", path);
        const auto slash = path.find_last_of('/');
        if (slash == std::string::npos) {
            path = ".";
        } else {
            path = slash == 0 ? "/" : path.substr(0, slash);
        }
    }
    if (!S_ISDIR(st.st_mode))
        return path + " is not a folder, so " + folder + " cannot be made";
    // Creating entries needs both write and search permission on the folder that decides.
    if (::access(path.c_str(), W_OK | X_OK) != 0)
        return Describe(path == folder ? "cannot write in the destination folder"
                                       : "cannot create the destination folder in",
                        path);
    return "";
}

// mkdir results are ignored; the open below decides. Starting at 1 skips the root of an absolute
// path.
std::unique_ptr<DestFolder> LocalFolderDestination::OpenTop(std::string* error) {
    // The folder the user named (and its parents) is made when missing; it may
    // itself be a link, which is the user's choice.
    for (std::size_t pos = 1; pos <= folder_.size(); ++pos)
        if (pos == folder_.size() || folder_[pos] == '/')
            ::mkdir(folder_.substr(0, pos).c_str(), 0755);
    int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = Describe("cannot open the destination folder", folder_);
        return nullptr;
    }
    return std::make_unique<LocalFolder>(fd, folder_);
}

std::unique_ptr<DestFolder> LocalFolderDestination::MakeFolder(DestFolder& parentFolder,
                                                               const std::u16string& name,
                                                               std::string* error) {
    // parentFolder must be a LocalFolder made by this destination.
    auto& parent = static_cast<LocalFolder&>(parentFolder);
    std::string safe = SafeLocalName(name);
    for (int n = 0; n < MaxUniqueTries; ++n) {
        std::string candidate = n == 0 ? safe : NumberedName(safe, n);
        // An existing folder is never merged into: EEXIST moves on to the next numbered name.
        if (::mkdirat(parent.fd(), candidate.c_str(), 0755) != 0) {
            if (errno == EEXIST)
                continue;
            if (error)
                *error = Describe("cannot create folder", parent.path() + "/" + candidate);
            return nullptr;
        }
        // O_NOFOLLOW makes the open fail if the new name is now a link.
        int fd = ::openat(parent.fd(), candidate.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (error)
                *error = Describe("cannot open folder", parent.path() + "/" + candidate);
            return nullptr;
        }
        return std::make_unique<LocalFolder>(fd, parent.path() + "/" + candidate);
    }
    if (error)
        *error = "too many folders named " + safe + " in " + parent.path();
    return nullptr;
}

std::unique_ptr<DestFile> LocalFolderDestination::CreateFile(DestFolder& parentFolder,
                                                             const std::u16string& name,
                                                             std::string* error) {
    auto& parent = static_cast<LocalFolder&>(parentFolder);
    std::string safe = SafeLocalName(name);
    for (int n = 0; n < MaxUniqueTries; ++n) {
        std::string candidate = n == 0 ? safe : NumberedName(safe, n);
        // O_EXCL refuses any existing entry, a link included, so that name is skipped for the next
        // number.
        int fd = ::openat(parent.fd(), candidate.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            if (error)
                *error = Describe("cannot create file", parent.path() + "/" + candidate);
            return nullptr;
        }
        return std::make_unique<LocalFile>(parent.fd(), fd, candidate,
                                           parent.path() + "/" + candidate);
    }
    if (error)
        *error = "too many files named " + safe + " in " + parent.path();
    return nullptr;
}

// The name is converted without SafeLocalName, so this text can differ from the name actually
// created.
std::string LocalFolderDestination::DisplayText(const DestFolder& parent,
                                                const std::u16string& name) const {
    return parent.DisplayPath() + "/" + Utf16ToUtf8(name);
}

} // namespace qnfat
