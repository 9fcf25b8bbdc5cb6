// Fixtures of the Ziza Ruvize tests: records, sources that are mostly zeros,
// the sample files of make_samples.py, the built signature database.
#pragma once

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/Events.h"
#include "disk/SectorSource.h"
#include "support/ImageBuilder.h"
#include "tracer/Signature.h"

namespace qnfat::test {

// Builds a selected record named "<ext> file". The pattern is copied into the record's fixed
// array, so it must fit there, and its length is kept in one byte. The defaults are a 2 MiB
// maximum, kind 0 and no end rule; headerCheck keeps the record's own default.
inline SignatureRecord Record(const std::string& ext, const std::string& category,
                              std::vector<std::uint8_t> pattern, std::uint16_t offset = 0,
                              std::uint32_t maxMiB = 2, std::uint8_t kind = 0,
                              EndRule rule = EndRule::None) {
    SignatureRecord r;
    r.name = ext + " file";
    r.extension = ext;
    r.category = category;
    r.patternOffset = offset;
    r.patternLength = static_cast<std::uint8_t>(pattern.size());
    std::copy(pattern.begin(), pattern.end(), r.pattern.begin());
    r.maxSizeMiB = maxMiB;
    r.kind = kind;
    r.endRule = rule;
    r.selected = 1;
    return r;
}

// The string's bytes, without a terminating zero.
inline std::vector<std::uint8_t> B(const std::string& s) {
    return {s.begin(), s.end()};
}

// A source of `sectors` zero sectors except the ones planted; large sizes cost
// nothing. Counts reads.
class SparseSource final : public SectorSource {
  public:
    explicit SparseSource(std::uint64_t sectors) : sectors_(sectors) {}
    // Data is split into 512-byte sectors, with a short last piece zero-padded; planting over a
    // sector replaces it whole.
    void Plant(std::uint64_t sector, const std::vector<std::uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); i += 512) {
            auto& s = planted_[sector + i / 512];
            s.assign(512, 0);
            std::memcpy(s.data(), bytes.data() + i, std::min<std::size_t>(512, bytes.size() - i));
        }
    }
    // Every call counts, failed ones too. A read starting at or past the end fails. Otherwise the
    // buffer is zeroed and each planted sector in range is copied to its place, the last one cut
    // to the bytes left: 1024 bytes from sector 10 with sector 11 planted get it at byte 512.
    bool Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) override {
        ++reads;
        if (sector >= sectors_)
            return false;
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::memset(out, 0, bytes);
        for (auto it = planted_.lower_bound(sector);
             it != planted_.end() && it->first * 512 < sector * 512 + bytes; ++it) {
            std::uint64_t at = (it->first - sector) * 512;
            std::memcpy(out + at, it->second.data(), std::min<std::uint64_t>(512, bytes - at));
        }
        return true;
    }
    std::uint64_t SizeSectors() const override { return sectors_; }
    std::string Describe() const override { return "sparse"; }
    std::uint64_t reads = 0;

  private:
    std::uint64_t sectors_;
    std::map<std::uint64_t, std::vector<std::uint8_t>> planted_;
};

// The same seed always gives the same bytes, eight per draw, fewer for a short tail.
inline std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t x = rng();
        std::memcpy(v.data() + i, &x, std::min<std::size_t>(8, n - i));
    }
    return v;
}

// A file that cannot be opened gives an empty vector.
inline std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sample files, made once per test binary run.
inline const std::string& SamplesDir() {
    // Static locals are set up once, so make_samples.py runs on the first call and later calls
    // reuse its files.
    static TempDir dir;
    static const bool made = [] {
        RunCommandChecked({"python3",
                           std::string(QNFAT_SOURCE_DIR) + "/tests/tracer/make_samples.py",
                           dir.path()});
        return true;
    }();
    (void)made;
    return dir.path();
}

// The Signature file the build compiled, beside the qnfat binary.
inline std::string BuiltSignatureFile() {
    // The folder part of QNFAT_CLI, up to its last slash, with "Signature" added.
    std::string cli = QNFAT_CLI;
    return cli.substr(0, cli.rfind('/')) + "/Signature";
}

// Keeps every event.
class TraceSink : public EventSink {
  public:
    std::vector<Notice> notices;
    std::vector<Progress> progress;
    std::vector<Phase> finished;
    // When set, it is called with each progress event after the event is stored, so a test can act
    // in the middle of a run.
    std::function<void(const Progress&)> onProgress;
    void OnNotice(const Notice& n) override { notices.push_back(n); }
    void OnProgress(const Progress& p) override {
        progress.push_back(p);
        if (onProgress)
            onProgress(p);
    }
    void OnFinished(Phase p) override { finished.push_back(p); }
};

} // namespace qnfat::test
