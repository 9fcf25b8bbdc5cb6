#pragma once
// What the two save walks (the rebuilt folder tree, the traced files) share:
// the folders they make at the destination on first need, the way an item or
// the whole walk fails, and the stop looked for before each item.
#include <cstdint>
#include <memory>
#include <string>

#include "core/Events.h"
#include "core/Session.h"
#include "fat/SaveDestination.h"

namespace qnfat {

// A folder of a walk: made at the destination when it is first needed.
struct WalkFolder {
    WalkFolder* parent = nullptr;
    std::u16string name;
    std::string label; // how the walk's report names it
    std::unique_ptr<DestFolder> handle;
    bool failed = false;
};

// A folder below `parent`, not made yet.
inline std::unique_ptr<WalkFolder> ChildFolder(WalkFolder& parent, std::u16string name,
                                               std::string label) {
    auto f = std::make_unique<WalkFolder>();
    f->parent = &parent;
    f->name = std::move(name);
    f->label = std::move(label);
    return f;
}

// The state of one walk. `Result` has ok, error, aborted and failedItems.
template <class Result> class SaveWalk {
  public:
    SaveWalk(Session& s, SaveDestination& d, RunContext& r, Phase p)
        : session(s), dest(d), run(r), phase(p) {}
    virtual ~SaveWalk() = default;
    SaveWalk(const SaveWalk&) = delete;
    SaveWalk& operator=(const SaveWalk&) = delete;

    // The walk ends on an error; the first one is the result's.
    void Fail(const std::string& message) {
        result.ok = false;
        if (result.error.empty())
            result.error = message;
        run.sink.OnNotice({LogChannel::Saving, SavingEvent::Failed, message});
    }

    Result result;
    DestFolder* top = nullptr;
    std::uint64_t totalBytes = 0;
    std::uint64_t savedBytes = 0;

  protected:
    // Called after the pause, so that an abort answered during it starts
    // nothing more. False when the walk must end: aborted, or the source is gone.
    bool NextItem() {
        if (!run.Checkpoint()) {
            result.aborted = true;
            return false;
        }
        if (session.Source().Lost()) {
            Fail(SourceLostText(session.Source()));
            return false;
        }
        return true;
    }

    // An item the destination did not take: counted and logged.
    void FailItem(const std::string& message) {
        ++result.failedItems;
        Fail(message);
    }

    // A file that could not be written whole. False when that ends the save
    // (a full local disk); the log then says what to do.
    bool FailWrite(const std::string& output, const std::string& why) {
        FailItem("cannot write " + output + ": " + why +
                 (dest.StopOnWriteFailure()
                      ? ". Free space or fix the destination, then save again."
                      : ""));
        return !dest.StopOnWriteFailure();
    }

    // The folder at the destination, made (with its parents) on first need.
    // Null when it or a parent could not be made; each failure is counted and
    // logged once, where it happened.
    DestFolder* Ensure(WalkFolder& f) {
        if (f.handle)
            return f.handle.get();
        if (f.failed)
            return nullptr;
        DestFolder* parent = f.parent ? Ensure(*f.parent) : top;
        if (!parent) {
            f.failed = true;
            return nullptr;
        }
        std::string error;
        f.handle = dest.MakeFolder(*parent, f.name, &error);
        if (!f.handle) {
            f.failed = true;
            FailItem(error);
            return nullptr;
        }
        FolderMade(f);
        return f.handle.get();
    }

    // A folder Ensure has just made.
    virtual void FolderMade(const WalkFolder&) {}

    void Progress(const std::string& detail) {
        int percent = PercentOf(savedBytes, totalBytes);
        if (throttle.Due(percent) || throttle.Tick())
            run.sink.OnProgress({phase, percent, savedBytes, totalBytes, detail});
    }

    Session& session;
    SaveDestination& dest;
    RunContext& run;

  private:
    const Phase phase;
    ProgressThrottle throttle;
};

} // namespace qnfat
