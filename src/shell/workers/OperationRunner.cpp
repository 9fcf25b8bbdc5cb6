/*
 * Runs one Operation on a worker std::thread and links it to the object's own thread. Notices,
 * messages and scan rows are handed over synchronously through Deliver. Progress and totals are
 * stored under mutex_ for the front end to poll. When Run returns, Ended is queued to join the
 * thread and call onEnded with the outcome.
 */
#include "shell/workers/OperationRunner.h"

#include <QCoreApplication>
#include <QThread>

namespace qnfat::shell {

OperationRunner::OperationRunner(QObject* parent) : QObject(parent) {}

OperationRunner::~OperationRunner() {
    Shutdown();
}

void OperationRunner::Shutdown() {
    if (thread_.joinable()) {
        if (running_.load()) {
            // Nobody is left to show the worker's events: drop them, stop it,
            // and keep the event loop turning so a call it waits in returns.
            detached_ = true;
            if (op_)
                op_->Abort();
            while (running_.load())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        thread_.join();
    }
}

void OperationRunner::Launch(Operation& op) {
    // Launch needs thread_ to be no longer joinable, since assigning over a joinable std::thread
    // terminates the program; running_ is set before the thread starts so Shutdown sees it at
    // once.
    op_ = &op;
    {
        std::lock_guard lock(mutex_);
        progress_.reset();
        totals_ = {};
    }
    running_ = true;
    thread_ = std::thread([this] {
        const OperationOutcome outcome = op_->Run();
        (void)outcome;
        running_ = false;
        if (!detached_.load())
            QMetaObject::invokeMethod(this, &OperationRunner::Ended, Qt::QueuedConnection);
    });
}

void OperationRunner::Ended() {
    if (thread_.joinable())
        thread_.join();
    if (onEnded && op_)
        onEnded(op_->Outcome());
}

void OperationRunner::Deliver(const std::function<void()>& fn) {
    if (detached_.load())
        return;
    // A blocking queued call to the object's own thread would deadlock, so on that thread fn runs
    // directly.
    if (QThread::currentThread() == thread()) {
        fn(); // a front end running an operation on its own thread (tests)
        return;
    }
    // The worker waits until fn has run, which keeps the captured reference to fn, and the event
    // it refers to, valid; detached_ is checked again because Shutdown may set it in the meantime.
    QMetaObject::invokeMethod(
        this,
        [this, &fn] {
            if (!detached_.load())
                fn();
        },
        Qt::BlockingQueuedConnection);
}

void OperationRunner::OnNotice(const Notice& n) {
    Deliver([&] {
        if (onNotice)
            onNotice(n);
    });
}

void OperationRunner::OnMessage(const UserMessage& m) {
    Deliver([&] {
        if (onMessage)
            onMessage(m);
    });
}

void OperationRunner::OnScanRow(const ScanRow& row) {
    Deliver([&] {
        if (onScanRow)
            onScanRow(row);
    });
}

void OperationRunner::OnProgress(const Progress& p) {
    std::lock_guard lock(mutex_);
    progress_ = p;
}

void OperationRunner::OnTotalEntries(std::uint64_t n) {
    std::lock_guard lock(mutex_);
    totals_.entries = n;
    totals_.entriesSeen = true;
}

void OperationRunner::OnEntriesProgress(std::uint64_t bytes, std::uint64_t files,
                                        std::uint64_t folders) {
    std::lock_guard lock(mutex_);
    totals_.bytes = bytes;
    totals_.files = files;
    totals_.folders = folders;
    totals_.progressSeen = true;
}

std::optional<Progress> OperationRunner::TakeProgress() {
    std::lock_guard lock(mutex_);
    std::optional<Progress> p = std::move(progress_);
    // Only the latest progress is kept, and it is taken once; an empty result means no update
    // since the last call.
    progress_.reset();
    return p;
}

OperationRunner::Totals OperationRunner::CurrentTotals() {
    std::lock_guard lock(mutex_);
    return totals_;
}

} // namespace qnfat::shell
