#include "remote/FtpDestination.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <map>
#include <mutex>
#include <set>
#include <strings.h>
#include <vector>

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

std::string Escape(CURL* curl, const std::string& s) {
    char* e = curl_easy_escape(curl, s.c_str(), static_cast<int>(s.size()));
    std::string out = e ? e : "";
    curl_free(e);
    return out;
}

std::size_t Discard(char*, std::size_t size, std::size_t nitems, void*) {
    return size * nitems;
}

// Directory listings are small; a hostile server sending more is cut off.
std::size_t AppendTo(char* data, std::size_t size, std::size_t nitems, void* user) {
    auto* out = static_cast<std::string*>(user);
    if (out->size() > (64u << 20))
        return 0;
    out->append(data, size * nitems);
    return size * nitems;
}
} // namespace

struct FtpDestination::Impl {
    CURL* curl = nullptr;
    CURLM* multi = nullptr;                             // holds the connection between commands
    std::map<std::string, std::set<std::string>> names; // remote folder -> names in it
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string user;

    // URL of an absolute remote path: "%2F" keeps it absolute, every component
    // is escaped so no name can change what the command does.
    std::string Url(const FtpSettings& s, const std::string& absPath) {
        std::string url = "ftp://" + s.host;
        if (s.port)
            url += ":" + std::to_string(s.port);
        url += "/%2F";
        std::size_t start = 1;
        bool first = true;
        while (start <= absPath.size()) {
            std::size_t slash = absPath.find('/', start);
            if (slash == std::string::npos)
                slash = absPath.size();
            if (!first)
                url += "/";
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

    // Runs the prepared command. The transfer is driven here rather than by
    // curl_easy_perform, whose loop can sleep up to a second between a
    // passive-mode reply and the data connection on a reused connection: one
    // second per uploaded file. A short poll keeps each item to its real cost.
    CURLcode Perform() {
        if (!multi)
            return curl_easy_perform(curl);
        if (curl_multi_add_handle(multi, curl) != CURLM_OK)
            return CURLE_FAILED_INIT;
        int running = 1;
        CURLMcode mc = CURLM_OK;
        while (running && mc == CURLM_OK) {
            mc = curl_multi_perform(multi, &running);
            if (running && mc == CURLM_OK)
                mc = curl_multi_poll(multi, nullptr, 0, 1, nullptr);
        }
        return Collect(mc, CURLE_RECV_ERROR);
    }
    // The result of the finished transfer (`failure` when the multi handle
    // itself failed), with the handle taken off the multi handle.
    CURLcode Collect(CURLMcode mc, CURLcode failure) {
        CURLcode rc = mc == CURLM_OK ? CURLE_OK : failure;
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl)
                rc = msg->data.result;
        curl_multi_remove_handle(multi, curl);
        return rc;
    }
    // Sends FTP commands on the root folder, nothing transferred. A command
    // starting with "*" may fail without failing the others.
    CURLcode Commands(const FtpSettings& s, const std::vector<std::string>& commands) {
        Reset(s);
        struct curl_slist* quote = nullptr;
        for (const std::string& c : commands)
            quote = curl_slist_append(quote, c.c_str());
        std::string root = Url(s, "/");
        curl_easy_setopt(curl, CURLOPT_URL, root.c_str());
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(curl, CURLOPT_QUOTE, quote);
        CURLcode rc = Perform();
        curl_slist_free_all(quote);
        curl_easy_setopt(curl, CURLOPT_QUOTE, nullptr);
        return rc;
    }
    // Removes a remote file; a failure is not reported (the file may not exist).
    void Delete(const FtpSettings& s, const std::string& path) { Commands(s, {"*DELE " + path}); }

    std::string ErrorText(CURLcode rc) const {
        if (errorBuffer[0])
            return errorBuffer;
        return rc == CURLE_OK ? "" : curl_easy_strerror(rc);
    }
};

namespace {
// A file sent to the server while it is extracted: the upload starts with the
// first bytes and curl takes each block as the extraction writes it, pausing
// in between; nothing is staged on the local disk. A file dropped before
// Commit (a stop, a failed extraction) is deleted from the server, so a
// partial file never looks complete.
class StreamedFile final : public DestFile {
  public:
    StreamedFile(FtpDestination::Impl& impl, const FtpSettings& settings, std::string folder,
                 std::string name)
        : impl_(impl), settings_(settings), folder_(std::move(folder)), name_(std::move(name)) {}
    ~StreamedFile() override {
        if (!started_ || finished_)
            return;
        curl_multi_remove_handle(impl_.multi, impl_.curl);
        impl_.Delete(settings_, Path());
    }
    bool Write(const std::uint8_t* data, std::size_t size) override {
        if (finished_ || !error_.empty())
            return false;
        // Extraction writes a cluster at a time; curl is handed whole blocks.
        block_.insert(block_.end(), data, data + size);
        if (block_.size() < BlockBytes)
            return true;
        pending_ = block_.data();
        left_ = block_.size();
        bool ok = Start() && Pump(false);
        block_.clear();
        return ok;
    }
    bool Commit(std::uint16_t, std::uint16_t) override {
        if (finished_ || !error_.empty())
            return false;
        pending_ = block_.data();
        left_ = block_.size();
        eof_ = true;
        return Start() && Pump(true);
    }
    std::string Path() const override {
        return !folder_.empty() && folder_.back() == '/' ? folder_ + name_ : folder_ + "/" + name_;
    }
    std::string Error() const override { return error_; }

  private:
    bool Start() {
        if (started_) {
            if (paused_) {
                paused_ = false;
                curl_easy_pause(impl_.curl, CURLPAUSE_CONT);
            }
            return true;
        }
        impl_.Reset(settings_);
        url_ = impl_.Url(settings_, Path());
        CURL* curl = impl_.curl;
        curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(BlockBytes));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, Read);
        curl_easy_setopt(curl, CURLOPT_READDATA, this);
        if (curl_multi_add_handle(impl_.multi, curl) != CURLM_OK) {
            error_ = "upload of " + Path() + " could not start";
            return false;
        }
        started_ = true;
        return true;
    }

    static std::size_t Read(char* buffer, std::size_t size, std::size_t nitems, void* user) {
        auto* f = static_cast<StreamedFile*>(user);
        if (f->left_ == 0) {
            if (f->eof_)
                return 0;
            f->paused_ = true; // until the extraction writes the next block
            return CURL_READFUNC_PAUSE;
        }
        std::size_t n = std::min(size * nitems, f->left_);
        std::memcpy(buffer, f->pending_, n);
        f->pending_ += n;
        f->left_ -= n;
        return n;
    }

    // Runs the transfer until curl has taken the pending bytes or, at the end,
    // until the server has confirmed the file.
    bool Pump(bool toEnd) {
        for (;;) {
            int running = 0;
            CURLMcode mc = curl_multi_perform(impl_.multi, &running);
            if (mc == CURLM_OK && running && !toEnd && left_ == 0)
                return true;
            if (mc != CURLM_OK || !running)
                return Finish(mc);
            curl_multi_poll(impl_.multi, nullptr, 0, 1, nullptr);
        }
    }

    bool Finish(CURLMcode mc) {
        const CURLcode rc = impl_.Collect(mc, CURLE_SEND_ERROR);
        finished_ = true;
        if (rc == CURLE_OK && eof_ && left_ == 0)
            return true;
        std::string why = impl_.ErrorText(rc);
        error_ = "upload of " + Path() +
                 " failed: " + (why.empty() ? std::string("the transfer ended early") : why);
        return false;
    }

    static constexpr std::size_t BlockBytes = 1u << 20;
    FtpDestination::Impl& impl_;
    const FtpSettings& settings_;
    std::vector<std::uint8_t> block_;
    std::string folder_, name_, url_;
    const std::uint8_t* pending_ = nullptr;
    std::size_t left_ = 0;
    bool started_ = false, paused_ = false, eof_ = false, finished_ = false;
    std::string error_;
};
} // namespace

FtpDestination::FtpDestination(FtpSettings settings)
    : impl_(std::make_unique<Impl>()), settings_(std::move(settings)) {
    GlobalInit();
    impl_->curl = curl_easy_init();
    impl_->multi = curl_multi_init();
}

FtpDestination::~FtpDestination() {
    if (impl_->curl)
        curl_easy_cleanup(impl_->curl);
    if (impl_->multi)
        curl_multi_cleanup(impl_->multi);
}

bool FtpDestination::Connect(std::string* error) {
    if (!impl_->curl) {
        if (error)
            *error = ConnectionFailed;
        return false;
    }
    impl_->Reset(settings_);
    std::string url = "ftp://" + settings_.host;
    if (settings_.port)
        url += ":" + std::to_string(settings_.port);
    url += "/";
    curl_easy_setopt(impl_->curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(impl_->curl, CURLOPT_NOBODY, 1L);
    CURLcode rc = impl_->Perform();
    if (rc != CURLE_OK) {
        if (error) {
            *error = impl_->ErrorText(rc);
            if (error->empty())
                *error = ConnectionFailed;
        }
        return false;
    }
    char* entry = nullptr;
    curl_easy_getinfo(impl_->curl, CURLINFO_FTP_ENTRY_PATH, &entry);
    base_ =
        settings_.baseDirectory.empty() ? (entry && *entry ? entry : "/") : settings_.baseDirectory;
    if (settings_.baseDirectory.empty())
        return true;

    // A base folder the user named is made when missing, one level at a time.
    std::vector<std::string> commands;
    for (std::size_t pos = 1; pos <= base_.size(); ++pos)
        if (pos == base_.size() || base_[pos] == '/')
            commands.push_back("*MKD " + base_.substr(0, pos));
    commands.push_back("CWD " + base_);
    rc = impl_->Commands(settings_, commands);
    if (rc != CURLE_OK) {
        if (error)
            *error = "cannot use remote folder " + base_ + ": " + impl_->ErrorText(rc);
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
    std::string path =
        parent.top() ? RemoteFolderPath(parent.path(), "D:\\" + safe) : parent.path() + "/" + safe;
    // "MKD" may fail because the folder exists: that is fine, so the check is
    // the "CWD" that follows.
    CURLcode rc = impl_->Commands(settings_, {"*MKD " + path, "CWD " + path});
    if (rc != CURLE_OK) {
        if (error)
            *error = "cannot create remote folder " + path + ": " + impl_->ErrorText(rc);
        return nullptr;
    }
    return std::make_unique<RemoteFolder>(path, false);
}

std::unique_ptr<DestFile> FtpDestination::CreateFile(DestFolder& parentFolder,
                                                     const std::u16string& name,
                                                     std::string* error) {
    auto& parent = static_cast<RemoteFolder&>(parentFolder);
    std::string chosen;
    if (!ChooseName(parent.path(), SafeRemoteName(name), &chosen, error))
        return nullptr;
    return std::make_unique<StreamedFile>(*impl_, settings_, parent.path(), chosen);
}

bool FtpDestination::ChooseName(const std::string& folder, const std::string& name,
                                std::string* chosen, std::string* error) {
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
        CURLcode rc = impl_->Perform();
        if (rc != CURLE_OK) {
            if (error)
                *error = "cannot list remote folder " + folder + ": " + impl_->ErrorText(rc);
            return false;
        }
        std::set<std::string> names;
        std::size_t start = 0;
        while (start < listing.size()) {
            std::size_t end = listing.find('\n', start);
            if (end == std::string::npos)
                end = listing.size();
            std::string line = listing.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            auto slash = line.rfind('/');
            if (slash != std::string::npos)
                line = line.substr(slash + 1);
            if (!line.empty())
                names.insert(line);
            start = end + 1;
        }
        listed = impl_->names.emplace(folder, std::move(names)).first;
    }
    for (int n = 0; n < MaxUniqueTries; ++n) {
        std::string candidate = n == 0 ? name : NumberedName(name, n);
        if (listed->second.insert(candidate).second) {
            *chosen = candidate; // taken now, so no later file of this run can take it
            return true;
        }
    }
    if (error)
        *error = "too many files named " + name + " in " + folder;
    return false;
}

std::string FtpDestination::DisplayText(const DestFolder& parent,
                                        const std::u16string& name) const {
    // The remote folder path and the name, as the saving dialog shows them.
    return parent.DisplayPath() + Utf16ToUtf8(name);
}

std::string SafeRemoteName(const std::u16string& name) {
    return SafeLocalName(name);
}

} // namespace qnfat
