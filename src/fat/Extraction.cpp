#include "fat/Extraction.h"

#include <algorithm>
#include <cstring>

#include "core/AlignedBuffer.h"
#include "core/Session.h"
#include "core/Texts.h"
#include "fat/FatEntries.h"
#include "fat/SaveWalk.h"
#include "fat/Selection.h"

namespace qnfat {

namespace {
// Free clusters searched past the end of a deleted file's known chain, beyond
// what its size needs, before giving up on the rest.
constexpr std::uint64_t DeletedSearchSlack = 4096;
constexpr std::uint32_t MaxRunBytes = 1u << 20;

bool FatEntryOf(const Session& session, std::uint32_t cluster, std::uint32_t& value) {
    const LogicalDrive& v = *session.volumes.CurrentVolume;
    return session.workingFat.Entry(v.EntryBits(), cluster, value);
}
} // namespace

std::vector<std::uint32_t> FileClusters(const Session& session, const DirNode& file,
                                        bool* overlapped) {
    std::vector<std::uint32_t> chain;
    if (overlapped)
        *overlapped = false;
    const LogicalDrive& v = *session.volumes.CurrentVolume;
    if (file.firstCluster < 2 || file.size == 0)
        return chain;
    const std::uint64_t B = v.ClusterBytes();
    const std::uint64_t needed = (file.size + B - 1) / B;
    std::uint32_t first = 0;
    const bool allocated = FatEntryOf(session, file.firstCluster, first) && first != 0 &&
                           first != BadClusterMark(v.EntryBits());
    if (allocated && !file.IsOverwritten()) {
        GetClusterList(session, file.firstCluster, static_cast<std::uint8_t>(v.fatType), chain);
        if (chain.size() > needed)
            chain.resize(needed);
        // A deleted file whose later entries were cleared goes on below.
        if (!file.IsDeleted() || chain.size() >= needed || chain.size() != 1)
            return chain;
    } else {
        chain.assign(1, file.firstCluster);
    }

    // The chain is gone (a deleted file, a card formatted again): the data
    // follows the first cluster through the clusters no live chain holds and
    // that hold no folder, as the writing system allocated them. A live file
    // passed over that was written after this one may stand where its data
    // was: the file is then not known to be whole.
    const ClusterUse* use = session.clusterUse ? &*session.clusterUse : nullptr;
    const std::uint32_t written =
        file.writeDate != 0 ? static_cast<std::uint32_t>(file.writeDate) << 16 | file.writeTime
                            : EntryStamp(file);
    const std::uint64_t limit = ReadableClusterLimit(v, session.Source().SizeSectors());
    const std::uint64_t stop =
        std::min<std::uint64_t>(limit, file.firstCluster + needed * 2 + DeletedSearchSlack);
    for (std::uint64_t c = file.firstCluster + 1u; c < stop && chain.size() < needed; ++c) {
        const auto cluster = static_cast<std::uint32_t>(c);
        std::uint32_t value = 0;
        if (!FatEntryOf(session, cluster, value))
            break;
        if (value != 0) {
            const LiveRun* run = use ? use->RunAt(cluster) : nullptr;
            if (overlapped && run && run->stamp != 0 && run->stamp >= written)
                *overlapped = true;
            continue;
        }
        if (!(use && use->directory.Test(c)))
            chain.push_back(cluster);
    }
    return chain;
}

int ExtractFileData(Session& session, const DirNode& file, DestFile& out, RunContext& run,
                    ExtractReport& report) {
    const LogicalDrive& v = *session.volumes.CurrentVolume;
    const std::uint32_t B = v.ClusterBytes();
    std::uint64_t remaining = file.size;
    if (remaining == 0)
        return 1;
    std::vector<std::uint32_t> chain = FileClusters(session, file, &report.overlapped);

    const std::uint32_t runMax = std::max<std::uint32_t>(1, MaxRunBytes / B);
    AlignedBuffer buf(static_cast<std::size_t>(runMax) * B);
    auto write = [&](const std::uint8_t* p, std::uint64_t n) {
        if (!out.Write(p, static_cast<std::size_t>(n))) {
            report.writeFailed = true;
            report.error = out.Error();
            return false;
        }
        report.written += n;
        remaining -= n;
        return true;
    };

    for (std::size_t i = 0; i < chain.size() && remaining > 0;) {
        run.gate.Wait();
        // Clusters that follow each other on disk are read in one go.
        std::uint32_t n = 1;
        while (i + n < chain.size() && n < runMax && chain[i + n] == chain[i] + n)
            ++n;
        // A bad sector costs only its own cluster, written as zeros.
        for (std::uint32_t k : session.ReadDriveUnits(ClusterToSector(v, chain[i]),
                                                      v.sectorsPerCluster, n, buf.data()))
            if (std::uint64_t{k} * B < remaining)
                report.unreadableClusters.push_back(chain[i + k]);
        if (!write(buf.data(), std::min<std::uint64_t>(std::uint64_t{n} * B, remaining)))
            return 0;
        i += n;
    }
    if (remaining > 0) {
        // No more clusters: keep the size, so the file is whole where it is known.
        report.missingBytes = remaining;
        std::memset(buf.data(), 0, buf.size());
        while (remaining > 0)
            if (!write(buf.data(), std::min<std::uint64_t>(buf.size(), remaining)))
                return 0;
    }
    return 1;
}

namespace {
// A node's path in the tree, "/"-separated, below the folder it lies in.
std::string SourcePath(const WalkFolder& here, const DirNode& n) {
    return here.label.empty() ? Utf16ToUtf8(n.name) : here.label + "/" + Utf16ToUtf8(n.name);
}

// The walk over the rebuilt tree; a folder's label is its path in the tree.
class TreeSaver : public SaveWalk<SaveResult> {
  public:
    TreeSaver(Session& s, SaveDestination& d, RunContext& r, bool checked)
        : SaveWalk(s, d, r, Phase::Saving), checkedOnly(checked) {}

    // Returns false when a write failed: the destination is then unusable.
    bool SaveFile(const DirNode& n, WalkFolder& here, const std::string& sourcePath) {
        DestFolder* folder = Ensure(here);
        if (!folder)
            return true;
        std::string display = dest.DisplayText(*folder, n.name);
        Progress(display);
        std::string error;
        auto file = dest.CreateFile(*folder, n.name, &error);
        SavedItem item{sourcePath, "", n.size, false, n.IsDeleted(), "failed"};
        if (!file) {
            FailItem(error);
            result.items.push_back(item);
            return true;
        }
        item.output = file->Path();
        ExtractReport report;
        bool extracted = ExtractFileData(session, n, *file, run, report) != 0;
        bool ok = extracted && file->Commit(n.writeDate, n.writeTime);
        if (!ok) {
            const bool goOn =
                FailWrite(item.output, report.error.empty() ? file->Error() : report.error);
            file.reset(); // removes the partial file
            result.items.push_back(item);
            return goOn;
        }
        for (std::uint32_t c : report.unreadableClusters)
            run.sink.OnNotice({LogChannel::Saving, SavingEvent::UnreadableCluster,
                               item.output + ": cluster " + std::to_string(c)});
        // A file is "Completed" only when every byte came from its own clusters.
        std::string state;
        if (n.IsOverwritten() || report.overlapped) {
            item.status = "overwritten";
            state = n.IsOverwritten()
                        ? "overwritten: its first cluster now belongs to another file, whose "
                          "bytes were saved under this name"
                        : "overwritten in part: a file written later holds clusters where its "
                          "data lay";
            ++result.overwrittenFiles;
        } else if (!report.unreadableClusters.empty()) {
            item.status = "unreadable clusters";
            state = std::to_string(report.unreadableClusters.size()) +
                    " unreadable clusters written as zeros";
            ++result.filesWithUnreadableClusters;
        } else if (report.missingBytes > 0) {
            item.status = "incomplete";
            state = "incomplete: " + std::to_string(n.size - report.missingBytes) + " of " +
                    std::to_string(n.size) + " bytes found, the rest written as zeros";
            ++result.incompleteFiles;
        } else {
            item.status = "ok";
        }
        if (n.IsDeleted())
            ++result.deletedFiles;
        ++result.files;
        result.bytes += n.size;
        savedBytes += n.size;
        if (state.empty()) {
            run.sink.OnNotice({LogChannel::Saving, SavingEvent::FileSaved, display});
        } else {
            run.sink.OnNotice(
                {LogChannel::Saving, SavingEvent::NotWhole, display + " (" + state + ")"});
            result.notWhole.push_back(item.source + " (" + item.status + ")");
        }
        result.items.push_back(std::move(item));
        return true;
    }

    // Returns false when saving must end (stop requested or a fatal error).
    bool Walk(const DirNode& list, WalkFolder& here, std::size_t depth) {
        std::vector<std::unique_ptr<WalkFolder>> refs(list.children.size());
        for (std::size_t i = 0; i < list.children.size(); ++i) {
            const DirNode& n = list.children[i];
            if (n.isListHead)
                continue;
            if (!NextItem())
                return false;
            std::string sourcePath = SourcePath(here, n);
            if (checkedOnly && !n.checked)
                continue;
            if (n.IsFolder()) {
                auto ref = ChildFolder(here, n.name, sourcePath);
                DestFolder* made = Ensure(*ref);
                if (made) {
                    std::string display = made->DisplayPath();
                    Progress(display);
                    ++result.folders;
                    run.sink.OnNotice({LogChannel::Saving, SavingEvent::FolderSaved, display});
                    result.items.push_back({sourcePath, display, 0, true, n.IsDeleted(), "ok"});
                }
                refs[i] = std::move(ref);
            } else {
                if (!SaveFile(n, here, sourcePath))
                    return false;
            }
        }
        if (depth + 1 >= MaxTreeDepth)
            return true;
        for (std::size_t i = 0; i < list.children.size(); ++i) {
            const DirNode& n = list.children[i];
            if (n.isListHead || n.children.empty())
                continue;
            // An unchecked folder that may hold checked items: made on demand.
            if (!refs[i])
                refs[i] = ChildFolder(here, n.name, SourcePath(here, n));
            if (!Walk(n, *refs[i], depth + 1))
                return false;
            refs[i]->handle.reset();
        }
        return true;
    }

  private:
    const bool checkedOnly;
};
} // namespace

SaveResult SaveTreeTo(Session& session, SaveDestination& dest, RunContext& run, bool checkedOnly) {
    TreeSaver saver(session, dest, run, checkedOnly);
    if (!session.DirTreeRoot || !session.volumes.CurrentVolume || !session.HasSource()) {
        saver.result.ok = false;
        saver.result.error = "There is no folder tree to save";
        return saver.result;
    }
    const DirNode& root = *session.DirTreeRoot;
    saver.totalBytes = ComputeSelection(root, !checkedOnly).SelectedBytes;
    run.sink.OnNotice({LogChannel::Saving, SavingEvent::SavingStarted, {}});
    std::string error;
    auto top = dest.OpenTop(&error);
    if (!top) {
        saver.Fail(error);
        return saver.result;
    }
    saver.top = top.get();
    WalkFolder dr;
    dr.name = u"#DR";
    // The whole tree hangs under one "#DR" folder; with checked-only saving it is
    // made when the first checked item needs it.
    saver.Walk(root, dr, 0);
    dr.handle.reset();
    // An aborted saving has no completion to show: the abort said it all.
    if (!saver.result.aborted) {
        run.sink.OnProgress({Phase::Saving, 100, saver.savedBytes, saver.totalBytes, {}});
        run.sink.OnNotice({LogChannel::Saving, SavingEvent::SavingCompleted, {}});
    }
    return saver.result;
}

} // namespace qnfat
