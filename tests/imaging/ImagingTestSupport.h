// Small helpers of the imaging tests: a numbered source, a sink that keeps every
// event, file contents.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "core/Events.h"
#include "disk/SectorSource.h"
#include "support/HookSource.h"

namespace qnfat::test {

// `sectors` sectors, each one different and without zero bytes, so a sector
// at the wrong place, a marker or a hole shows.
inline std::vector<std::uint8_t> NumberedSectors(std::uint64_t sectors) {
    std::vector<std::uint8_t> v(sectors * 512);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::uint8_t>((i / 512 * 131 + i * 7) % 251 + 1);
    return v;
}

inline std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Keeps every event; safe to feed from the worker and the asking thread at once.
class CopyEvents final : public EventSink {
  public:
    std::vector<Notice> notices;
    std::vector<UserMessage> messages;
    std::vector<Progress> progress;
    void OnNotice(const Notice& n) override {
        std::lock_guard lock(mutex_);
        notices.push_back(n);
    }
    void OnMessage(const UserMessage& m) override {
        std::lock_guard lock(mutex_);
        messages.push_back(m);
    }
    void OnProgress(const Progress& p) override {
        std::lock_guard lock(mutex_);
        progress.push_back(p);
    }
    // Read these only once the worker has ended.
    std::vector<int> Codes() const {
        std::vector<int> codes;
        for (const Notice& n : notices)
            codes.push_back(n.code);
        return codes;
    }
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const UserMessage& m : messages)
            texts.push_back(m.text);
        return texts;
    }

  private:
    std::mutex mutex_;
};

// The access mode (O_RDONLY, O_WRONLY, O_RDWR) of this process's descriptor
// for `path`, or -1 when it has none open.
inline int OpenAccessModeOf(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path want = fs::canonical(path, ec);
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code e2;
        if (fs::read_symlink(fd.path(), e2) != want)
            continue;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        std::string key;
        while (info >> key)
            if (key == "flags:") {
                std::string octal;
                info >> octal;
                return static_cast<int>(std::stoul(octal, nullptr, 8)) & O_ACCMODE;
            }
    }
    return -1;
}

} // namespace qnfat::test
