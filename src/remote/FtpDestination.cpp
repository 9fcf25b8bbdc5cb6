#include "remote/FtpDestination.h"

#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <map>
#include <strings.h>
#include <mutex>
#include <set>
#include <vector>
#include <unistd.h>

#include "fat/DirTree.h"
#include "fat/LocalFolder.h"
#include "remote/RemoteRules.h"

namespace qnfat {

namespace {
constexpr const char* ConnectionFailed = "Remote FTP Connection Failed";
constexpr int MaxUniqueTries = 1000;

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class RemoteFolder final : public DestFolder {
public:
    RemoteFolder(std::string path, bool top) : path_(std::move(path)), top_(top) {}
    std::string DisplayPath() const override { return path_; }
    const std::string& path() const { return path_; }
    bool top() const { return top_; }

private:
    std::string path_;
    bool top_;
};

// A private unnamed temporary file: nobody else can open or plant it.
int OpenStagingFile(std::string* error) {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = (dir && *dir) ? dir : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = folder + "/qnfat-upload-XXXXXX";
    std::vector<char> tmpl(name.begin(), name.end());
    tmpl.push_back('\0');
    fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        if (error) *error = "cannot create a temporary file in " + folder + ": " + std::strerror(errno);
        return -1;
    }
    ::unlink(tmpl.data());
    return fd;
}

class StagedFile final : public DestFile {
public:
    StagedFile(FtpDestination& dest, std::string folder, std::string name, int fd)
        : dest_(dest), folder_(std::move(folder)), name_(std::move(name)), fd_(fd) {}
    ~StagedFile() override { ::close(fd_); }
    bool Write(const std::uint8_t* data, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            ssize_t n = ::write(fd_, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = std::string("cannot stage the upload: ") + std::strerror(errno);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        size_ += size;
        return true;
    }
    bool Commit(std::uint16_t, std::uint16_t) override {
        std::string finalName;
        if (!dest_.Upload(folder_, name_, fd_, size_, &finalName, &error_)) return false;
        name_ = finalName;
        return true;
    }
    std::string Path() const override { return folder_ + "/" + name_; }
    std::string Error() const override { return error_; }

private:
    FtpDestination& dest_;
    std::string folder_, name_;
    int fd_;
    std::uint64_t size_ = 0;
    std::string error_;
};

std::string Escape(CURL* curl, const std::string& s) {
    char* e = curl_easy_escape(curl, s.c_str(), static_cast<int>(s.size()));
    std::string out = e ? e : "";
    curl_free(e);
    return out;
}

std::size_t ReadFromFd(char* buffer, std::size_t size, std::size_t nitems, void* user) {
    int fd = *static_cast<int*>(user);
    ssize_t n;
    do {
        n = ::read(fd, buffer, size * nitems);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? CURL_READFUNC_ABORT : static_cast<std::size_t>(n);
}

std::size_t Discard(char*, std::size_t size, std::size_t nitems, void*) { return size * nitems; }

// Directory listings are small; a hostile server sending more is cut off.
std::size_t AppendTo(char* data, std::size_t size, std::size_t nitems, void* user) {
    auto* out = static_cast<std::string*>(user);
    if (out->size() > (64u << 20)) return 0;
    out->append(data, size * nitems);
    return size * nitems;
}
} // namespace

struct FtpDestination::Impl {
    CURL* curl = nullptr;
    std::map<std::string, std::set<std::string>> names; // remote folder -> names in it
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string user;

    // URL of an absolute remote path: "%2F" keeps it absolute, every component
    // is escaped so no name can change what the command does.
    std::string Url(const FtpSettings& s, const std::string& absPath) {
        std::string url = "ftp://" + s.host;
        if (s.port) url += ":" + std::to_string(s.port);
        url += "/%2F";
        std::size_t start = 1;
        bool first = true;
        while (start <= absPath.size()) {
            std::size_t slash = absPath.find('/', start);
            if (slash == std::string::npos) slash = absPath.size();
            if (!first) url += "/";
            url += Escape(curl, absPath.substr(start, slash - start));
            first = false;
            start = slash + 1;
        }
        return url;
    }

    void Reset(const FtpSettings& s) {
        curl_easy_reset(curl);
        errorBuffer[0] = 0;
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        // Anonymous login is "anonymous" on the wire: servers that compare names
        // exactly refuse the dialog's "Anonymous".
        user = strcasecmp(s.user.c_str(), "anonymous") == 0 ? "anonymous" : s.user;
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, s.password.c_str());
        if (s.useNetrc && s.password.empty())
            curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
        long tls = s.tls == FtpTls::Require ? CURLUSESSL_ALL
                   : s.tls == FtpTls::Try   ? CURLUSESSL_TRY
                                            : CURLUSESSL_NONE;
        curl_easy_setopt(curl, CURLOPT_USE_SSL, tls);
        curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    }

    std::string ErrorText(CURLcode rc) const {
        if (errorBuffer[0]) return errorBuffer;
        return rc == CURLE_OK ? "" : curl_easy_strerror(rc);
    }
};

FtpDestination::FtpDestination(FtpSettings settings)
    : impl_(std::make_unique<Impl>()), settings_(std::move(settings)) {
    GlobalInit();
    impl_->curl = curl_easy_init();
}

FtpDestination::~FtpDestination() {
    if (impl_->curl) curl_easy_cleanup(impl_->curl);
}

bool FtpDestination::Connect(std::string* error) {
    if (!impl_->curl) {
        if (error) *error = ConnectionFailed;
        return false;
    }
    impl_->Reset(settings_);
    std::string url = "ftp://" + settings_.host;
    if (settings_.port) url += ":" + std::to_string(settings_.port);
    url += "/";
    curl_easy_setopt(impl_->curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(impl_->curl, CURLOPT_NOBODY, 1L);
    CURLcode rc = curl_easy_perform(impl_->curl);
    if (rc != CURLE_OK) {
        if (error) {
            *error = impl_->ErrorText(rc);
            if (error->empty()) *error = ConnectionFailed;
        }
        return false;
    }
    char* entry = nullptr;
    curl_easy_getinfo(impl_->curl, CURLINFO_FTP_ENTRY_PATH, &entry);
    base_ = settings_.baseDirectory.empty() ? (entry && *entry ? entry : "/") : settings_.baseDirectory;
    if (settings_.baseDirectory.empty()) return true;

    // A base folder the user named is made when missing, one level at a time.
    impl_->Reset(settings_);
    std::vector<std::string> commands;
    for (std::size_t pos = 1; pos <= base_.size(); ++pos)
        if (pos == base_.size() || base_[pos] == '/') commands.push_back("*MKD " + base_.substr(0, pos));
    commands.push_back("CWD " + base_);
    struct curl_slist* quote = nullptr;
    for (const std::string& c : commands) quote = curl_slist_append(quote, c.c_str());
    std::string root = impl_->Url(settings_, "/");
    curl_easy_setopt(impl_->curl, CURLOPT_URL, root.c_str());
    curl_easy_setopt(impl_->curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(impl_->curl, CURLOPT_QUOTE, quote);
    rc = curl_easy_perform(impl_->curl);
    curl_slist_free_all(quote);
    curl_easy_setopt(impl_->curl, CURLOPT_QUOTE, nullptr);
    if (rc != CURLE_OK) {
        if (error) *error = "cannot use remote folder " + base_ + ": " + impl_->ErrorText(rc);
        return false;
    }
    return true;
}

std::unique_ptr<DestFolder> FtpDestination::OpenTop(std::string*) {
    return std::make_unique<RemoteFolder>(base_, true);
}

std::unique_ptr<DestFolder> FtpDestination::MakeFolder(DestFolder& parentFolder,
                                                       const std::u16string& name,
                                                       std::string* error) {
    auto& parent = static_cast<RemoteFolder&>(parentFolder);
    std::string safe = SafeRemoteName(name);
    // The tree's top folder sits behind the base directory and "//" (just the
    // base when it is "/"); below it, folders are joined with "/".
    std::string path = parent.top() ? RemoteFolderPath(parent.path(), "D:\\" + safe)
                                    : parent.path() + "/" + safe;
    impl_->Reset(settings_);
    // "MKD" may fail because the folder exists: that is fine, so the check is
    // the "CWD" that follows.
    struct curl_slist* quote = nullptr;
    std::string mkd = "*MKD " + path;
    std::string cwd = "CWD " + path;
    quote = curl_slist_append(quote, mkd.c_str());
    quote = curl_slist_append(quote, cwd.c_str());
    std::string url = impl_->Url(settings_, "/");
    curl_easy_setopt(impl_->curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(impl_->curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(impl_->curl, CURLOPT_QUOTE, quote);
    CURLcode rc = curl_easy_perform(impl_->curl);
    curl_slist_free_all(quote);
    curl_easy_setopt(impl_->curl, CURLOPT_QUOTE, nullptr);
    if (rc != CURLE_OK) {
        if (error) *error = "cannot create remote folder " + path + ": " + impl_->ErrorText(rc);
        return nullptr;
    }
    return std::make_unique<RemoteFolder>(path, false);
}

std::unique_ptr<DestFile> FtpDestination::CreateFile(DestFolder& parentFolder,
                                                     const std::u16string& name,
                                                     std::string* error) {
    auto& parent = static_cast<RemoteFolder&>(parentFolder);
    int fd = OpenStagingFile(error);
    if (fd < 0) return nullptr;
    return std::make_unique<StagedFile>(*this, parent.path(), SafeRemoteName(name), fd);
}

bool FtpDestination::Upload(const std::string& folder, const std::string& name, int fd,
                            std::uint64_t size, std::string* finalName, std::string* error) {
    // Never overwrite: a name that exists on the server gets " (n)". The names
    // of a folder are listed once and remembered.
    auto listed = impl_->names.find(folder);
    if (listed == impl_->names.end()) {
        impl_->Reset(settings_);
        std::string listing;
        std::string url = impl_->Url(settings_, folder) + "/";
        curl_easy_setopt(impl_->curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(impl_->curl, CURLOPT_DIRLISTONLY, 1L);
        curl_easy_setopt(impl_->curl, CURLOPT_WRITEFUNCTION, AppendTo);
        curl_easy_setopt(impl_->curl, CURLOPT_WRITEDATA, &listing);
        CURLcode rc = curl_easy_perform(impl_->curl);
        if (rc != CURLE_OK) {
            if (error) *error = "cannot list remote folder " + folder + ": " + impl_->ErrorText(rc);
            return false;
        }
        std::set<std::string> names;
        std::size_t start = 0;
        while (start < listing.size()) {
            std::size_t end = listing.find('\n', start);
            if (end == std::string::npos) end = listing.size();
            std::string line = listing.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto slash = line.rfind('/');
            if (slash != std::string::npos) line = line.substr(slash + 1);
            if (!line.empty()) names.insert(line);
            start = end + 1;
        }
        listed = impl_->names.emplace(folder, std::move(names)).first;
    }
    std::string chosen;
    for (int n = 0; n < MaxUniqueTries && chosen.empty(); ++n) {
        std::string candidate = n == 0 ? name : NumberedName(name, n);
        if (!listed->second.count(candidate)) chosen = candidate;
    }
    if (chosen.empty()) {
        if (error) *error = "too many files named " + name + " in " + folder;
        return false;
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        if (error) *error = std::string("cannot read the staged upload: ") + std::strerror(errno);
        return false;
    }
    impl_->Reset(settings_);
    std::string url = impl_->Url(settings_, folder + "/" + chosen);
    curl_easy_setopt(impl_->curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(impl_->curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(impl_->curl, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(impl_->curl, CURLOPT_READFUNCTION, ReadFromFd);
    curl_easy_setopt(impl_->curl, CURLOPT_READDATA, &fd);
    curl_easy_setopt(impl_->curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    CURLcode rc = curl_easy_perform(impl_->curl);
    if (rc != CURLE_OK) {
        if (error) *error = "upload of " + folder + "/" + chosen + " failed: " + impl_->ErrorText(rc);
        return false;
    }
    listed->second.insert(chosen);
    *finalName = chosen;
    return true;
}

std::string FtpDestination::DisplayText(const DestFolder& parent, const std::u16string& name) const {
    // The remote folder path and the name, as the saving dialog shows them.
    return parent.DisplayPath() + Utf16ToUtf8(name);
}

std::string SafeRemoteName(const std::u16string& name) { return SafeLocalName(name); }

} // namespace qnfat
