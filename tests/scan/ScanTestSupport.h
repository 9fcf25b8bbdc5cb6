// Helpers shared by the lost-volume scan tests: a sink that keeps what the
// scans report, volumes filled with known files, and the qnfat binary.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/Events.h"
#include "core/Session.h"
#include "scan/BootSectorSearch.h"
#include "scan/ScanRange.h"
#include "support/ImageBuilder.h"
#include "support/SampleDisk.h"

namespace qnfat::test {

// Keeps every event of a scan; `onRow` runs inside OnScanRow (on the worker).
class ScanSink : public EventSink {
  public:
    std::vector<ScanRow> rows;
    std::vector<Notice> notices;
    std::vector<UserMessage> messages;
    std::vector<Progress> progress;
    std::function<void(const ScanRow&)> onRow;
    void OnScanRow(const ScanRow& r) override {
        rows.push_back(r);
        if (onRow)
            onRow(r);
    }
    void OnNotice(const Notice& n) override { notices.push_back(n); }
    void OnMessage(const UserMessage& m) override { messages.push_back(m); }
    void OnProgress(const Progress& p) override { progress.push_back(p); }
};

inline std::unique_ptr<Session> OpenImage(const std::string& path) {
    auto session = std::make_unique<Session>();
    std::string error;
    if (!session->SelectImage(path, &error))
        throw std::runtime_error(error);
    return session;
}

// FindPartitions as a quick (or thorough) scan dialog runs it.
inline int Search(Session& session, ScanSink& sink, std::uint64_t start, std::uint64_t end,
                  ScanKind kind = ScanKind::Quick) {
    session.ScanMode = static_cast<std::uint32_t>(kind);
    PauseGate gate;
    RunContext run{sink, gate, session.run.stop};
    return FindPartitions(session, start, end, run);
}

// A few folders (long and short names, nested) and files from empty to many
// clusters. Returns the content of every file by its path.
inline std::map<std::string, std::string> FillVolume(const FatVolume& v, std::uint32_t seed) {
    std::map<std::string, std::string> files;
    MkDir(v, "Holiday Photos");
    MkDir(v, "Holiday Photos/Day 2");
    MkDir(v, "DOCS");
    MkDir(v, "DOCS/Letters to the family");
    auto put = [&](const std::string& path, std::string content) {
        WriteFile(v, path, content);
        files[path] = std::move(content);
    };
    put("Holiday Photos/Beach at sunset.jpg", RandomContent(23000, seed + 1));
    put("Holiday Photos/Day 2/Mountain hike.png", RandomContent(70001, seed + 2));
    put("DOCS/Letters to the family/letter.txt", "Dear Grandma,\nthe scan found us.\n");
    put("DOCS/REPORT.DOC", RandomContent(5000, seed + 3));
    put("empty.dat", "");
    put("README", "read me\n");
    return files;
}

// Zeroes `count` sectors at `sector`.
inline void ZeroSectors(const std::string& image, std::uint64_t sector, std::size_t count = 1) {
    Patch(image, sector * 512, std::vector<std::uint8_t>(count * 512, 0));
}

} // namespace qnfat::test
