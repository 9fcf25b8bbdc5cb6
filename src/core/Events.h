#pragma once
// How a running operation talks to whoever started it. Events are plain data; the
// front end decides how to show them (a log row, a bar on stderr, a dialog).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace qnfat {

// The process-log channels; each has its own table of event codes.
enum class LogChannel : std::uint8_t {
    DiskProcessing, // WM_LOG_DISK_PROCESSING
    FileStructure,  // WM_LOG_FILE_STRUCTURE
    Cloning,        // WM_LOG_CLONING
    Imaging,        // WM_LOG_IMAGING
    Saving,         // WM_LOG_SAVING
    RemoteSaving,   // WM_LOG_REMOTE_SAVING
};

struct Notice {
    LogChannel channel;
    int code = 0;
    std::string text;        // the item path or the text the code carries, if any
    std::uint64_t value = 0; // the number the code carries (a scan's sector), if any
};

// Phases of a folder-tree build, as its progress dialog shows them.
enum class Phase : std::uint8_t {
    FolderSearch = 1, // WM_FILESCAN_PHASE 1: clusters are being read
    Ordering = 2,     // WM_FILESCAN_PHASE 2: folder groups are being ordered
    FatValidation = 3,
    TreeBuild = 4,
    Saving = 5, // current/total are bytes; detail names the item being saved
    // Lost-volume scans: current is the sector reached, total the range's end.
    QuickScan = 6,
    ThoroughScan = 7,
    // Ziza Ruvize: current is the block's first sector, total the source's
    // sectors; then the saving of traced files, in bytes like Saving.
    Tracing = 8,
    TracedSaving = 9,
    // Sector copies: current is the dialog's "done" sector count, total the
    // sectors to copy.
    Cloning = 10,
    Imaging = 11,
};

struct Progress {
    Phase phase = Phase::FolderSearch;
    int percent = 0;
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::string detail{};
};

// One row of a scan dialog's list: a volume announced as found ("Logical
// Drive(%d)" or "Logical Drive #%d ") with the sector of its boot sector, or
// the single "No Partition drives found" row (noVolume, no sector).
struct ScanRow {
    std::string name;
    std::uint64_t sector = 0;
    bool noVolume = false;
};

// A message the user must see (a message box in the desktop app).
struct UserMessage {
    std::string text;
    std::string caption;
    bool error = false;
};

class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void OnNotice(const Notice&) {}
    virtual void OnProgress(const Progress&) {}
    virtual void OnMessage(const UserMessage&) {}
    // WM_TOTAL_ENTRIES: directory starts found so far by the folder search.
    virtual void OnTotalEntries(std::uint64_t) {}
    // WM_ENTRIES_PROGRESS: running totals of the tree build (bytes of the files
    // counted, files, folders). Coalesced by the engine.
    virtual void OnEntriesProgress(std::uint64_t /*bytes*/, std::uint64_t /*files*/,
                                   std::uint64_t /*folders*/) {}
    // WM_QUICKSCAN_FOUND / WM_THOROUGHSCAN_FOUND: a row for the scan's list.
    virtual void OnScanRow(const ScanRow&) {}
    // The operation of this phase has ended (the Ziza Ruvize's finished
    // notification): its results may be read now.
    virtual void OnFinished(Phase) {}
};

// Pause is a gate the worker passes at every unit of work, not a suspended
// thread: while the user is asked whether to abort, the worker waits here and
// holds no lock anyone else needs.
class PauseGate {
  public:
    void Pause() {
        std::lock_guard lock(mutex_);
        paused_.store(true, std::memory_order_release);
    }
    void Resume() {
        {
            std::lock_guard lock(mutex_);
            paused_.store(false, std::memory_order_release);
        }
        cv_.notify_all();
    }
    bool Paused() const { return paused_.load(std::memory_order_acquire); }
    void Wait() {
        if (!paused_.load(std::memory_order_acquire))
            return;
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !paused_.load(std::memory_order_acquire); });
    }

  private:
    std::atomic<bool> paused_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
};

// Lets progress through only when its value changed and enough time has passed,
// so a loop over millions of clusters sends a few dozen updates a second at most.
class ProgressThrottle {
  public:
    explicit ProgressThrottle(std::chrono::milliseconds interval = std::chrono::milliseconds(40))
        : interval_(interval) {}
    bool Due(int percent) {
        if (percent == last_)
            return false;
        // Between two reports the clock is read only every 64th call.
        if (last_ != -1 && percent < 100 && (++calls_ & 63))
            return false;
        auto now = std::chrono::steady_clock::now();
        if (last_ != -1 && now - lastTime_ < interval_ && percent < 100)
            return false;
        last_ = percent;
        lastTime_ = now;
        return true;
    }
    // For counters that change on every item: true at most once per interval.
    bool Tick() {
        if (++calls_ & 63)
            return false;
        auto now = std::chrono::steady_clock::now();
        if (now - lastTime_ < interval_)
            return false;
        lastTime_ = now;
        return true;
    }

  private:
    std::chrono::milliseconds interval_;
    int last_ = -1;
    unsigned calls_ = 0;
    std::chrono::steady_clock::time_point lastTime_{};
};

// What an engine loop needs from its operation: where to report and the gate to
// pass once per unit of work.
struct RunContext {
    EventSink& sink;
    PauseGate& gate;
};

// Percent of `done` out of `total` without dividing by zero on tiny ranges.
inline int PercentOf(std::uint64_t done, std::uint64_t total) {
    if (total == 0)
        return 100;
    if (done >= total)
        return 100;
    // done < total here, so done * 100 overflows only for totals above 2^57.
    if (done > UINT64_MAX / 100)
        return static_cast<int>(done / (total / 100));
    return static_cast<int>(done * 100 / total);
}

} // namespace qnfat
