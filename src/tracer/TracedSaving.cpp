/*
 * Copies the traced files listed in the session's tree to a save destination, rebuilding the
 * tree's folders there. SaveTracedTo totals the selected bytes for progress, opens the
 * destination's top folder and hands the tree to a Walker built on SaveWalk, starting from a root
 * walk folder labelled "#DR". The walker handles each list in two passes: first its own items,
 * then its subtrees. SaveFile streams each file's sectors through CopyTracedData, which writes
 * zeros for unreadable sectors and reports their numbers. Counts, per-item records and the abort
 * flag collect in the walker's result, which SaveTracedTo returns.
 */
#include "tracer/TracedSaving.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/AlignedBuffer.h"
#include "core/Session.h"
#include "core/Texts.h"
#include "fat/DirTree.h"
#include "fat/SaveWalk.h"
#include "fat/Selection.h"

namespace qnfat {

bool CopyTracedData(Session& session, std::uint64_t startSector, std::uint64_t size, DestFile& out,
                    RunContext& run, std::vector<std::uint64_t>& unreadable, bool& stopped) {
    // Cleared first, so a false return with stopped still false means a failed write, not a stop.
    stopped = false;
    if (size == 0)
        return true;
    AlignedBuffer buffer(TracedCopyChunk);
    for (std::uint64_t done = 0; done < size;) {
        if (!run.Checkpoint()) {
            stopped = true;
            return false;
        }
        // Every chunk but the last is a full 1 MiB: a 2,500,000-byte file copies as 1,048,576,
        // then 1,048,576, then 402,848 bytes.
        const std::uint32_t n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(TracedCopyChunk, size - done));
        // done stays a multiple of the 1 MiB chunk until the loop ends, so done / 512 is exact.
        // The read takes whole sectors (787 for a 402,848-byte tail), but only n bytes are
        // written, so the rest of the last sector is dropped.
        const std::uint64_t sector = startSector + done / 512;
        // An unreadable sector is written as zeros at its place and listed.
        for (std::uint32_t k : session.ReadDriveUnits(sector, 1, (n + 511) / 512, buffer.data()))
            unreadable.push_back(sector + k);
        // A failed write returns false with stopped left false; the caller then asks the
        // destination file for the reason.
        if (!out.Write(buffer.data(), n))
            return false;
        done += n;
    }
    return true;
}

// Reaches every node below, markers and folders included, not only files.
void SetTracedChecked(TracedNode& node, bool checked) {
    node.checked = checked ? 1 : 0;
    for (TracedNode& child : node.children)
        SetTracedChecked(child, checked);
}

namespace {
// Joins runs of consecutive sector numbers in list order: 5, 6, 7, 10 becomes "5-7, 10". An empty
// list gives an empty string.
std::string Ranges(const std::vector<std::uint64_t>& sectors) {
    std::string text;
    for (std::size_t i = 0; i < sectors.size();) {
        std::size_t j = i;
        while (j + 1 < sectors.size() && sectors[j + 1] == sectors[j] + 1)
            ++j;
        if (!text.empty())
            text += ", ";
        text += std::to_string(sectors[i]);
        if (j > i)
            text += "-" + std::to_string(sectors[j]);
        i = j + 1;
    }
    return text;
}

std::uint64_t SelectedBytes(const TracedNode& node, bool checkedOnly) {
    // Only file nodes add bytes, at any depth and also below unchecked folders, because the walk
    // still descends into those.
    std::uint64_t total = node.IsFile() && (node.checked || !checkedOnly) ? node.size : 0;
    for (const TracedNode& child : node.children)
        total += SelectedBytes(child, checkedOnly);
    return total;
}

// The walk over the traced tree; a folder's label is its node's name.
class Walker : public SaveWalk<TracedSaveResult> {
  public:
    Walker(Session& s, SaveDestination& d, RunContext& r, const TracedSaveOptions& o)
        : SaveWalk(s, d, r, Phase::TracedSaving), options(o) {}

    // False when saving must end (a write failed or a stop was asked for).
    bool SaveFile(const TracedNode& n, WalkFolder& here) {
        // With no destination folder the file is skipped, and returning true lets the walk go on.
        DestFolder* folder = Ensure(here);
        if (!folder)
            return true;
        const std::u16string name = Utf8ToUtf16(n.name);
        std::string display = dest.DisplayText(*folder, name);
        Progress(display);
        // Starts as failed with no output path; only the success path below changes the status.
        TracedSavedItem item{n.name, "", n.size, n.startSector, false, "failed"};
        std::string error;
        auto file = dest.CreateFile(*folder, name, &error);
        if (!file) {
            FailItem(error);
            result.items.push_back(item);
            return true;
        }
        item.output = file->Path();
        std::vector<std::uint64_t> unreadable;
        bool stopped = false;
        // Because of the &&, Commit runs only after the whole copy succeeded.
        bool ok = CopyTracedData(session, n.startSector, n.size, *file, run, unreadable, stopped) &&
                  file->Commit(0, 0);
        if (!ok) {
            // The reason is taken before the handle is released.
            std::string why = file->Error();
            file.reset(); // a partial file is removed, never left as if complete
            // A stop ends the walk without listing the item.
            if (stopped) {
                result.aborted = true;
                return false;
            }
            // FailWrite decides whether the walk goes on after this failure; an empty reason
            // becomes "write failed".
            const bool goOn = FailWrite(item.output, why.empty() ? "write failed" : why);
            result.items.push_back(item);
            return goOn;
        }
        if (!unreadable.empty()) {
            ++result.filesWithUnreadableSectors;
            run.sink.OnNotice({LogChannel::Saving, SavingEvent::UnreadableSectors,
                               item.output + ": sectors " + Ranges(unreadable)});
        }
        // A file with unreadable sectors still counts as saved at its full size, since those
        // sectors were written as zeros.
        item.status = unreadable.empty() ? "ok" : "unreadable sectors";
        ++result.files;
        result.bytes += n.size;
        // savedBytes feeds the final progress report against totalBytes.
        savedBytes += n.size;
        run.sink.OnNotice({LogChannel::Saving, options.fileCode, display});
        result.items.push_back(std::move(item));
        return true;
    }

    bool Walk(const TracedNode& list, WalkFolder& here, std::size_t depth) {
        // First pass: the markers, folders and files of this list, in order.
        std::vector<std::unique_ptr<WalkFolder>> refs(list.children.size());
        // refs is indexed like the children, so a folder made in the first pass is reused in the
        // second.
        for (std::size_t i = 0; i < list.children.size(); ++i) {
            const TracedNode& n = list.children[i];
            // NextItem is called for every child, skipped ones too, and its false ends the walk.
            if (!NextItem())
                return false;
            if (options.checkedOnly && !n.checked)
                continue;
            if (n.marker) {
                // The marker names this list's own folder: enter it.
                if (DestFolder* entered = Ensure(here))
                    result.lastMarkerFolder = entered->DisplayPath();
            } else if (n.IsFolder()) {
                // A selected folder is made at once, even if nothing inside it gets saved.
                refs[i] = ChildFolder(here, Utf8ToUtf16(n.name), n.name);
                Ensure(*refs[i]);
            } else if (n.IsFile()) {
                if (!SaveFile(n, here))
                    return false;
            }
        }
        // Then each child that has children, whatever its flags.
        if (depth >= 3)
            return true; // root, category, extension: nothing is deeper
        for (std::size_t i = 0; i < list.children.size(); ++i) {
            const TracedNode& n = list.children[i];
            if (n.children.empty())
                continue;
            // A folder left out of the first pass still gets a walk folder here, so its selected
            // descendants have a path below it.
            if (!refs[i])
                refs[i] = ChildFolder(here, Utf8ToUtf16(n.name), n.name);
            if (!Walk(n, *refs[i], depth + 1))
                return false;
            // Releases this folder's destination handle once its subtree is done, so handles are
            // not kept for finished subtrees.
            refs[i]->handle.reset();
        }
        return true;
    }

  private:
    // Every folder made is logged and listed, those made on the way too.
    void FolderMade(const WalkFolder& f) override {
        // Called by the walk for each folder it makes. The item's output is the folder's display
        // path, and its size and start sector are zero.
        ++result.folders;
        std::string display = f.handle->DisplayPath();
        run.sink.OnNotice({LogChannel::Saving, options.folderCode, display});
        result.items.push_back({f.label, display, 0, 0, true, "ok"});
    }

    const TracedSaveOptions options;
};
} // namespace

// The default options select checked nodes only and use the local log codes.
TracedSaveResult SaveTracedLocal(Session& session, SaveDestination& dest, RunContext& run) {
    return SaveTracedTo(session, dest, run, TracedSaveOptions{});
}

TracedSaveResult SaveTracedTo(Session& session, SaveDestination& dest, RunContext& run,
                              const TracedSaveOptions& options) {
    Walker walker(session, dest, run, options);
    run.sink.OnNotice({LogChannel::Saving, SavingEvent::TracedSavingStarted, {}});
    // Without a source nothing is walked, but the completion notice is still sent.
    if (!session.HasSource()) {
        walker.Fail("There is no source to read the traced files from");
        run.sink.OnNotice({LogChannel::Saving, SavingEvent::SavingCompleted, {}});
        return walker.result;
    }
    // The total is fixed before the walk and is used for the progress percentages.
    walker.totalBytes = SelectedBytes(session.TracedTreeRoot, options.checkedOnly);
    std::string error;
    auto top = dest.OpenTop(&error);
    if (!top) {
        walker.Fail(error);
        run.sink.OnNotice({LogChannel::Saving, SavingEvent::SavingCompleted, {}});
        return walker.result;
    }
    // top owns the open folder for the rest of this function; the walker only borrows it.
    walker.top = top.get();
    // This is the root walk folder; the root list's marker makes it at the destination when that
    // marker is selected.
    WalkFolder dr;
    dr.name = u"#DR";
    dr.label = "#DR";
    // The return value is not needed. A stop sets result.aborted, and a write failure that ends
    // the walk still lets the completion notices below go out.
    walker.Walk(session.TracedTreeRoot, dr, 0);
    dr.handle.reset();
    // A stopped walk sends neither the final 100% progress nor the completion notice.
    if (!walker.result.aborted) {
        run.sink.OnProgress({Phase::TracedSaving, 100, walker.savedBytes, walker.totalBytes, {}});
        run.sink.OnNotice({LogChannel::Saving, SavingEvent::SavingCompleted, {}});
    }
    return walker.result;
}

} // namespace qnfat
