#pragma once
// How a running operation talks to whoever started it. Events are plain data; the
// front end decides how to show them (a log row, a bar on stderr, a dialog).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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

// A Yes/No message box: the abort questions and the size checks of the pages.
struct Question {
    std::string text;
    std::string caption;
    bool informationIcon = false; // else the question icon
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
//
// Thread contract: the user-interface side only calls Pause and Resume (and
// requests the stop token); it never emits an event. The worker emits every
// event, including the rows of the pause itself: the gate calls the operation's
// hooks on the worker when it parks and when it is let go. So a sink that hands
// each event to the user-interface thread with a blocking call cannot deadlock.
class PauseGate {
  public:
    void Pause() {
        std::lock_guard lock(mutex_);
        state_.fetch_or(Closed | Told, std::memory_order_acq_rel);
    }
    void Resume() {
        {
            std::lock_guard lock(mutex_);
            state_.fetch_and(~Closed, std::memory_order_acq_rel);
        }
        cv_.notify_all();
    }
    bool Paused() const { return (state_.load(std::memory_order_acquire) & Closed) != 0; }
    // Waits while the gate is closed. A pause opened again before the worker
    // came by still counts: the worker reports it (the log shows the pause
    // before the abort). Once a worker is bound, only that thread waits: a
    // front end reading the source on its own thread while the question is
    // shown must not block itself.
    void Wait() {
        if (state_.load(std::memory_order_acquire) == 0)
            return;
        if (bound_.load(std::memory_order_acquire) && std::this_thread::get_id() != worker_)
            return;
        if (inHook_)
            return; // the hooks' own rows pass
        Park();
    }
    // The operation's worker thread (the calling one) and what it reports when
    // it parks at the gate and when it goes on.
    void BindWorker(std::function<void()> parked = {}, std::function<void()> released = {}) {
        worker_ = std::this_thread::get_id();
        parked_ = std::move(parked);
        released_ = std::move(released);
        bound_.store(true, std::memory_order_release);
    }
    void Unbind() {
        bound_.store(false, std::memory_order_release);
        parked_ = {};
        released_ = {};
    }

  private:
    static constexpr std::uint32_t Closed = 1; // the question is shown
    static constexpr std::uint32_t Told = 2;   // a pause the worker has not reported yet

    void Park() {
        const bool report = (state_.fetch_and(~Told, std::memory_order_acq_rel) & Told) != 0;
        if (report)
            Hook(parked_);
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return (state_.load(std::memory_order_acquire) & Closed) == 0; });
        }
        if (report)
            Hook(released_);
    }
    void Hook(const std::function<void()>& hook) {
        if (!hook)
            return;
        inHook_ = true;
        hook();
        inHook_ = false;
    }
    std::atomic<std::uint32_t> state_{0};
    std::atomic<bool> bound_{false};
    std::thread::id worker_{};
    std::function<void()> parked_;
    std::function<void()> released_;
    bool inHook_ = false; // touched by the parking thread only
    std::mutex mutex_;
    std::condition_variable cv_;
};

// One stop word with one meaning everywhere: set means "stop at the next unit
// of work, keeping what was done". Lock-free, so a signal handler may set it.
class StopToken {
  public:
    void Request() { stop_.store(true, std::memory_order_release); }
    bool Requested() const { return stop_.load(std::memory_order_relaxed); }
    void Clear() { stop_.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> stop_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
};

// Passes every event through the gate first: once the gate is closed no event
// reaches the front end until it opens.
class GatedSink final : public EventSink {
  public:
    GatedSink(EventSink& inner, PauseGate& gate) : inner_(inner), gate_(gate) {}
    void OnNotice(const Notice& n) override {
        gate_.Wait();
        inner_.OnNotice(n);
    }
    void OnProgress(const Progress& p) override {
        gate_.Wait();
        inner_.OnProgress(p);
    }
    void OnMessage(const UserMessage& m) override {
        gate_.Wait();
        inner_.OnMessage(m);
    }
    void OnTotalEntries(std::uint64_t n) override {
        gate_.Wait();
        inner_.OnTotalEntries(n);
    }
    void OnEntriesProgress(std::uint64_t bytes, std::uint64_t files,
                           std::uint64_t folders) override {
        gate_.Wait();
        inner_.OnEntriesProgress(bytes, files, folders);
    }
    void OnScanRow(const ScanRow& row) override {
        gate_.Wait();
        inner_.OnScanRow(row);
    }
    void OnFinished(Phase phase) override {
        gate_.Wait();
        inner_.OnFinished(phase);
    }

  private:
    EventSink& inner_;
    PauseGate& gate_;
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

// What an engine loop needs from its operation: where to report (through the
// gate), the gate, and the stop token. Engine loops call Checkpoint once per
// unit of work (a cluster, a probe, a block, an item).
class RunContext {
  private:
    GatedSink gated_;
    StopToken own_;

  public:
    RunContext(EventSink& events, PauseGate& pauseGate, StopToken& stopToken)
        : gated_(events, pauseGate), sink(gated_), gate(pauseGate), stop(stopToken) {}
    // A run with a token of its own that nobody requests (tests, fuzzing).
    RunContext(EventSink& events, PauseGate& pauseGate)
        : gated_(events, pauseGate), sink(gated_), gate(pauseGate), stop(own_) {}
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    EventSink& sink;
    PauseGate& gate;
    StopToken& stop;

    // Waits while the user is asked whether to abort; false once the operation
    // must stop.
    bool Checkpoint() {
        gate.Wait();
        return !stop.Requested();
    }
    bool Stopped() const { return stop.Requested(); }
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
