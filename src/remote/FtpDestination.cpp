#include "remote/FtpDestination.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <map>
#include <mutex>
#include <set>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "fat/DirTree.h"
#include "fat/LocalFolder.h"
#include "remote/RemotePath.h"

namespace qnfat {

namespace {
constexpr const char* ConnectionFailed = "Remote FTP Connection Failed";
constexpr int MaxUniqueTries = 1000;
// Removing a partial upload after a failure is given this long, stop or not:
// a dead server must not hold up the end of an aborted save.
constexpr long CleanupTimeoutMs = 5000;

// A remote path must not carry a line end or any other control character:
// it is sent inside FTP commands.
bool HasControlCharacter(const std::string& s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string Seconds(std::chrono::milliseconds ms) {
    const auto tenths = (ms.count() + 50) / 100;
    return tenths % 10 == 0
               ? std::to_string(tenths / 10) + " s"
               : std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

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

    std::function<bool()> stopRequested;
    std::function<bool()> pauseWait;
    std::vector<std::string> leftBehind;
    // Set by the progress check when it ended the current transfer.
    bool stopped = false, stalled = false;
    // While a partial upload is removed the stop word is not obeyed: the stop
    // is what asked for the removal.
    bool cleaning = false;
    // Data transfers end after noProgressLimit without a byte moved; a
    // command's reply is bounded by the server response timeout instead.
    bool watchProgress = false;
    std::chrono::milliseconds limit = FtpNoProgressLimit;
    std::chrono::steady_clock::time_point lastProgress{};
    curl_off_t lastMoved = -1;
    // What the server answered to AUTH during the login (with FtpTls::Try).
    bool awaitingAuthReply = false, encrypted = false;

    bool StopRequested() const { return !cleaning && stopRequested && stopRequested(); }
    // Starts the no-progress clock afresh: time spent waiting for the extraction
    // is not the server's.
    void Watch(bool on) {
        watchProgress = on;
        lastProgress = std::chrono::steady_clock::now();
    }
    // False when the transfer must end now.
    bool Check(curl_off_t moved) {
        if (StopRequested()) {
            stopped = true;
            return false;
        }
        if (!watchProgress)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (moved != lastMoved) {
            lastMoved = moved;
            lastProgress = now;
        } else if (now - lastProgress >= limit) {
            stalled = true;
            return false;
        }
        return true;
    }
    static int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
        return static_cast<Impl*>(user)->Check(dlnow + ulnow) ? 0 : 1;
    }
    // Watches the login for the server's answer to AUTH; nothing is kept or
    // shown, so the password that passes here goes nowhere.
    static int OnDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
        auto* impl = static_cast<Impl*>(user);
        if (type == CURLINFO_HEADER_OUT && size >= 5 && std::memcmp(data, "AUTH ", 5) == 0) {
            impl->awaitingAuthReply = true;
        } else if (type == CURLINFO_HEADER_IN && impl->awaitingAuthReply && size >= 3) {
            impl->awaitingAuthReply = false;
            if (std::memcmp(data, "234", 3) == 0 || std::memcmp(data, "334", 3) == 0)
                impl->encrypted = true;
        }
        return 0;
    }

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

        limit = s.noProgressLimit;
        const long responseSeconds =
            std::max<long>(1, static_cast<long>((s.noProgressLimit.count() + 999) / 1000));
        curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, responseSeconds);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        stopped = stalled = false;
        lastMoved = -1;
        Watch(false);
        if (cleaning) {
            // The failed transfer left the old connection in an unknown state.
            curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, CleanupTimeoutMs);
        }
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
            if (running && StopRequested()) {
                stopped = true;
                curl_multi_remove_handle(multi, curl);
                return CURLE_ABORTED_BY_CALLBACK;
            }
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
    // Removes a partial upload, on a fresh connection and within a short time
    // whatever the stop word says. False when the file is still there.
    bool Remove(const FtpSettings& s, const std::string& path) {
        cleaning = true;
        const bool removed = Commands(s, {"DELE " + path}) == CURLE_OK;
        cleaning = false;
        if (!removed)
            leftBehind.push_back(path);
        return removed;
    }

    std::string ServerName(const FtpSettings& s) const {
        return s.port ? s.host + ":" + std::to_string(s.port) : s.host;
    }
    // Why the last command failed: the stop, the stall, or the library's text.
    std::string ErrorText(CURLcode rc, const FtpSettings& s) const {
        if (stopped)
            return "stopped";
        if (stalled)
            return "no progress for " + Seconds(limit) + " from " + ServerName(s);
        if (errorBuffer[0])
            return errorBuffer;
        return rc == CURLE_OK ? "" : curl_easy_strerror(rc);
    }
};

namespace {
// A file sent to the server while it is extracted: the upload starts with the
// first bytes and curl takes each block as the extraction writes it, pausing
// in between; nothing is staged on the local disk. The bytes go to a
// temporary name in the same folder, renamed to the real name in the same
// command sequence once the server has confirmed the whole file: a transfer
// that breaks, stalls or is stopped never leaves a partial file under a real
// name. The temporary file is then removed; when the server is gone and it
// cannot be, the error says so.
class StreamedFile final : public DestFile {
  public:
    StreamedFile(FtpDestination::Impl& impl, const FtpSettings& settings, std::string folder,
                 std::string name, std::string temporary)
        : impl_(impl), settings_(settings), folder_(std::move(folder)), name_(std::move(name)),
          temporary_(std::move(temporary)) {}
    ~StreamedFile() override {
        if (started_ && !finished_) {
            curl_multi_remove_handle(impl_.multi, impl_.curl);
            // The rename must not ride along with the removal's commands.
            Release();
            if (accepted_)
                impl_.Remove(settings_, Join(temporary_));
        }
        Release(); // a start that failed leaves its list behind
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
    std::string Path() const override { return Join(name_); }
    std::string Error() const override { return error_; }

  private:
    std::string Join(const std::string& name) const {
        return !folder_.empty() && folder_.back() == '/' ? folder_ + name : folder_ + "/" + name;
    }

    bool Start() {
        impl_.Watch(true);
        if (started_) {
            if (paused_) {
                paused_ = false;
                curl_easy_pause(impl_.curl, CURLPAUSE_CONT);
            }
            return true;
        }
        impl_.Reset(settings_);
        impl_.Watch(true);
        url_ = impl_.Url(settings_, Join(temporary_));
        CURL* curl = impl_.curl;
        curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, 0L);
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(BlockBytes));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, Read);
        curl_easy_setopt(curl, CURLOPT_READDATA, this);
        // Sent only after the server has confirmed the whole upload.
        rename_ = curl_slist_append(nullptr, ("RNFR " + Join(temporary_)).c_str());
        rename_ = curl_slist_append(rename_, ("RNTO " + Path()).c_str());
        curl_easy_setopt(curl, CURLOPT_POSTQUOTE, rename_);
        if (curl_multi_add_handle(impl_.multi, curl) != CURLM_OK) {
            error_ = "upload of " + Path() + " could not start";
            return false;
        }
        started_ = true;
        return true;
    }

    static std::size_t Read(char* buffer, std::size_t size, std::size_t nitems, void* user) {
        auto* f = static_cast<StreamedFile*>(user);
        // curl asks for bytes only once the server has opened the file.
        f->accepted_ = true;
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
    // until the server has confirmed the file and the rename.
    bool Pump(bool toEnd) {
        for (;;) {
            int running = 0;
            CURLMcode mc = curl_multi_perform(impl_.multi, &running);
            if (mc == CURLM_OK && running && !toEnd && left_ == 0)
                return true;
            if (mc != CURLM_OK || !running)
                return Finish(mc);
            // Also checked here, not only in curl's progress callback: some
            // waits of the library call it seldom.
            if (impl_.pauseWait && !impl_.cleaning && impl_.pauseWait())
                impl_.Watch(true); // a paused transfer has not stalled
            if (impl_.StopRequested()) {
                impl_.stopped = true;
                curl_multi_remove_handle(impl_.multi, impl_.curl);
                return Fail(CURLE_ABORTED_BY_CALLBACK);
            }
            curl_multi_poll(impl_.multi, nullptr, 0, 1, nullptr);
        }
    }

    bool Finish(CURLMcode mc) {
        const CURLcode rc = impl_.Collect(mc, CURLE_SEND_ERROR);
        if (rc == CURLE_OK && eof_ && left_ == 0) {
            finished_ = true;
            impl_.Watch(false);
            Release();
            return true;
        }
        return Fail(rc);
    }

    bool Fail(CURLcode rc) {
        finished_ = true;
        impl_.Watch(false);
        Release();
        // The message names the server already.
        std::string why = impl_.stalled ? "no progress for " + Seconds(impl_.limit)
                                        : impl_.ErrorText(rc, settings_);
        if (why.empty())
            why = "the transfer ended early";
        if (rc == CURLE_QUOTE_ERROR)
            why = "the server refused to rename it: " + why;
        error_ = "upload of " + Path() + " to " + impl_.ServerName(settings_) + " failed: " + why;
        // A refused rename leaves the whole file under its temporary name.
        if ((accepted_ || rc == CURLE_QUOTE_ERROR) && !impl_.Remove(settings_, Join(temporary_)))
            error_ += "; the partial upload is left on the server as " + Join(temporary_);
        return false;
    }

    // Only while this file's rename list is set: the handle may carry the
    // next file's by the time this one is destroyed.
    void Release() {
        if (!rename_)
            return;
        curl_easy_setopt(impl_.curl, CURLOPT_POSTQUOTE, nullptr);
        curl_slist_free_all(rename_);
        rename_ = nullptr;
    }

    static constexpr std::size_t BlockBytes = 1u << 20;
    FtpDestination::Impl& impl_;
    const FtpSettings& settings_;
    std::vector<std::uint8_t> block_;
    std::string folder_, name_, temporary_, url_;
    struct curl_slist* rename_ = nullptr;
    const std::uint8_t* pending_ = nullptr;
    std::size_t left_ = 0;
    bool started_ = false, paused_ = false, eof_ = false, finished_ = false;
    bool accepted_ = false; // the server opened the temporary file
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
    if (HasControlCharacter(settings_.baseDirectory)) {
        if (error)
            *error = "the remote folder name holds a control character";
        return false;
    }
    impl_->Reset(settings_);
    std::string url = "ftp://" + settings_.host;
    if (settings_.port)
        url += ":" + std::to_string(settings_.port);
    url += "/";
    curl_easy_setopt(impl_->curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(impl_->curl, CURLOPT_NOBODY, 1L);
    impl_->encrypted = false;
    impl_->awaitingAuthReply = false;
    if (settings_.tls == FtpTls::Try) {
        curl_easy_setopt(impl_->curl, CURLOPT_DEBUGFUNCTION, Impl::OnDebug);
        curl_easy_setopt(impl_->curl, CURLOPT_DEBUGDATA, impl_.get());
        curl_easy_setopt(impl_->curl, CURLOPT_VERBOSE, 1L);
    }
    CURLcode rc = impl_->Perform();
    curl_easy_setopt(impl_->curl, CURLOPT_VERBOSE, 0L);
    if (rc != CURLE_OK) {
        if (error) {
            *error = impl_->ErrorText(rc, settings_);
            if (error->empty())
                *error = ConnectionFailed;
        }
        return false;
    }
    char* entry = nullptr;
    curl_easy_getinfo(impl_->curl, CURLINFO_FTP_ENTRY_PATH, &entry);
    base_ =
        settings_.baseDirectory.empty() ? (entry && *entry ? entry : "/") : settings_.baseDirectory;
    if (HasControlCharacter(base_)) {
        if (error)
            *error = "the server's folder name holds a control character";
        return false;
    }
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
            *error = "cannot use remote folder " + base_ + ": " + impl_->ErrorText(rc, settings_);
        return false;
    }
    return true;
}

bool FtpDestination::InClear() const {
    return settings_.tls == FtpTls::Try && !impl_->encrypted;
}

std::string FtpDestination::ServerName() const {
    return impl_->ServerName(settings_);
}

void FtpDestination::PauseWith(std::function<bool()> wait) {
    impl_->pauseWait = std::move(wait);
}

void FtpDestination::StopWhen(std::function<bool()> stopRequested) {
    impl_->stopRequested = std::move(stopRequested);
}

const std::vector<std::string>& FtpDestination::LeftBehind() const {
    return impl_->leftBehind;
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
            *error = "cannot create remote folder " + path + ": " + impl_->ErrorText(rc, settings_);
        return nullptr;
    }
    return std::make_unique<RemoteFolder>(path, false);
}

std::unique_ptr<DestFile> FtpDestination::CreateFile(DestFolder& parentFolder,
                                                     const std::u16string& name,
                                                     std::string* error) {
    auto& parent = static_cast<RemoteFolder&>(parentFolder);
    std::string chosen, temporary;
    if (!ChooseNames(parent.path(), SafeRemoteName(name), &chosen, &temporary, error))
        return nullptr;
    return std::make_unique<StreamedFile>(*impl_, settings_, parent.path(), chosen, temporary);
}

bool FtpDestination::ChooseNames(const std::string& folder, const std::string& name,
                                 std::string* chosen, std::string* temporary, std::string* error) {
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
        impl_->Watch(true);
        CURLcode rc = impl_->Perform();
        impl_->Watch(false);
        if (rc != CURLE_OK) {
            if (error)
                *error =
                    "cannot list remote folder " + folder + ": " + impl_->ErrorText(rc, settings_);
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
    std::set<std::string>& taken = listed->second;
    chosen->clear();
    for (int n = 0; n < MaxUniqueTries && chosen->empty(); ++n) {
        std::string candidate = n == 0 ? name : NumberedName(name, n);
        // Taken now, so no later file of this run can take it.
        if (taken.insert(candidate).second)
            *chosen = candidate;
    }
    if (chosen->empty()) {
        if (error)
            *error = "too many files named " + name + " in " + folder;
        return false;
    }
    // Short, so that a long real name never makes the temporary one too long;
    // the process id keeps two saves into one folder apart.
    const std::string prefix = ".qnfat-" + std::to_string(::getpid()) + "-";
    for (unsigned n = 1;; ++n)
        if (taken.insert(prefix + std::to_string(n) + ".part").second) {
            *temporary = prefix + std::to_string(n) + ".part";
            return true;
        }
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
