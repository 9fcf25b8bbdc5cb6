#pragma once
// Runs one flow operation on a worker thread of its own and hands its events
// to the user-interface thread:
//  - notices, messages and scan rows with a blocking queued call, so a log row
//    exists before the worker goes on (the worker emits every event and the
//    user-interface side only pauses, resumes or aborts, so this cannot
//    deadlock);
//  - progress and the build's running totals are only stored here; the
//    dialog's timer takes the latest values and paints them, so a fast engine
//    loop never floods the event queue;
//  - the end with a queued call once Run has returned.
#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/Events.h"
#include "flow/Operation.h"

namespace qnfat::shell {

class OperationRunner final : public QObject, public EventSink {
    Q_OBJECT
  public:
    struct Totals {
        std::uint64_t entries = 0; // directory starts found (WM_TOTAL_ENTRIES)
        std::uint64_t bytes = 0, files = 0, folders = 0;
        bool entriesSeen = false, progressSeen = false;
    };

    explicit OperationRunner(QObject* parent = nullptr);
    // Waits for a running worker: it is aborted first, and its events are
    // dropped while the event loop runs until it has ended.
    ~OperationRunner() override;

    // Handlers on the user-interface thread.
    std::function<void(const Notice&)> onNotice;
    std::function<void(const UserMessage&)> onMessage;
    std::function<void(const ScanRow&)> onScanRow;
    std::function<void(const OperationOutcome&)> onEnded;

    // Ends a running worker as the destructor does; the owner calls it before
    // the operation object goes.
    void Shutdown();

    // Runs op.Run() on a new thread; op must be started and outlive the run.
    void Launch(Operation& op);
    bool Running() const { return running_.load(); }

    // The latest progress since the last call, if any.
    std::optional<Progress> TakeProgress();
    Totals CurrentTotals();

    // EventSink, called on the worker.
    void OnNotice(const Notice& n) override;
    void OnProgress(const Progress& p) override;
    void OnMessage(const UserMessage& m) override;
    void OnTotalEntries(std::uint64_t n) override;
    void OnEntriesProgress(std::uint64_t bytes, std::uint64_t files,
                           std::uint64_t folders) override;
    void OnScanRow(const ScanRow& row) override;

  private:
    // Runs fn on the user-interface thread and waits for it.
    void Deliver(const std::function<void()>& fn);
    void Ended();

    Operation* op_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> detached_{false};

    std::mutex mutex_;
    std::optional<Progress> progress_;
    Totals totals_;
};

} // namespace qnfat::shell
