/*
 * Builds the current volume's folder tree in a fixed order: folder-cluster search, FAT validation,
 * directory tree, then cluster-use marking, with FileStructure notices along the way.
 * StartTreeBuild must run before the worker; RunTreeBuild clears TreeBuildRunning once the search
 * returns. An aborted search still goes on to build a tree from what it found. TreeBuildOperation
 * runs the RunContext overload and maps its result to an outcome.
 */
#include "flow/TreeBuild.h"

#include "core/Session.h"
#include "core/Texts.h"

namespace qnfat {

namespace {
// A root whose children are all list heads counts as empty, and so does a root with no children.
bool TreeIsEmpty(const DirNode& root) {
    for (const DirNode& n : root.children)
        if (!n.isListHead)
            return false;
    return true;
}
} // namespace

void StartTreeBuild(Session& session) {
    // Done here rather than in the worker: if the worker cleared the token when it started, a stop
    // given before that would be wiped.
    session.run.stop.Clear();
    session.run.TreeBuildRunning.store(1);
}

TreeBuildResult RunTreeBuild(Session& session, EventSink& sink, PauseGate& gate) {
    // Wraps the session's stop token in a run context, so both overloads share one body.
    RunContext run(sink, gate, session.run.stop);
    return RunTreeBuild(session, run);
}

TreeBuildResult RunTreeBuild(Session& session, RunContext& run) {
    TreeBuildResult result;
    EventSink& sink = run.sink;
    // Returns with ok false and nothing touched when no source or volume is chosen.
    if (!session.HasSource() || !session.volumes.CurrentVolume) {
        result.error = "No volume is chosen";
        return result;
    }
    // Records from scans and scan-information files reach here without the
    // boot-sector refusal; a zero cluster size would divide by zero below.
    if (!GeometryIsUsable(*session.volumes.CurrentVolume, session.Source().SizeSectors())) {
        result.error = "The volume's geometry is unusable (no clusters, no FAT, or data past "
                       "the end of the source)";
        return result;
    }
    session.DirTreeRoot.reset();
    // The results are FAT ones now, whatever an earlier carve left in the session.
    session.run.TracerMode.store(0);
    sink.OnNotice({LogChannel::FileStructure, TreeEvent::SearchStarted, {}});

    FolderSearchResult search = ScanFolderClusters(session, run);
    // Cleared as soon as the search returns, whether or not it was aborted.
    session.run.TreeBuildRunning.store(0);
    result.aborted = search.aborted;
    if (search.aborted) {
        sink.OnMessage({Texts::TreeCreationAborted, Texts::Information});
        sink.OnNotice({LogChannel::FileStructure, TreeEvent::Aborted, {}});
        // After an abort the Aborted and TreeStarted rows are logged; otherwise SearchCompleted
        // is. Both paths then build the tree.
        sink.OnNotice({LogChannel::FileStructure, TreeEvent::TreeStarted, {}});
    } else {
        sink.OnNotice({LogChannel::FileStructure, TreeEvent::SearchCompleted, {}});
    }

    // A failed validation is not fatal; its text may later be replaced by NoFilesFound or by the
    // lost-source text.
    if (!ValidateFAT(session, run))
        result.error = "The working FAT could not be written; folders are read from their "
                       "first cluster only";
    BuildDirTree(session, run);
    MarkClusterUse(session);
    sink.OnNotice({LogChannel::FileStructure, TreeEvent::TreeFinished, {}});
    if (TreeIsEmpty(*session.DirTreeRoot)) {
        // Not even the root folder holds an entry.
        sink.OnMessage(
            {Texts::NoFilesFound, search.aborted ? Texts::AppCaption : Texts::Information});
        result.error = Texts::NoFilesFound;
        return result;
    }
    // ok can be true while error holds a warning; Work passes that warning on as the text of a
    // Completed outcome.
    result.ok = true;
    if (session.Source().Lost()) {
        // The tree holds what was read before; the user must know it is partial.
        result.error = SourceLostText(session.Source());
    }
    return result;
}

TreeBuildOperation::TreeBuildOperation(Session& session, EventSink& sink)
    : Operation(session, sink, RunWord::TreeBuildRunning) {}

OperationOutcome TreeBuildOperation::Work(RunContext& run) {
    result_ = RunTreeBuild(session_, run);
    // ok alone decides the outcome kind.
    if (!result_.ok)
        return {OutcomeKind::Failed, result_.error};
    return {OutcomeKind::Completed, result_.error};
}

Question TreeBuildOperation::AbortQuestion() const {
    return {Texts::AbortTreeQuestion, Texts::Confirmation};
}

// The paused and resumed rows go to the FileStructure channel.
void TreeBuildOperation::PausedRows(EventSink& sink) {
    sink.OnNotice({LogChannel::FileStructure, TreeEvent::Paused, {}});
}

void TreeBuildOperation::ResumedRows(EventSink& sink) {
    sink.OnNotice({LogChannel::FileStructure, TreeEvent::Resumed, {}});
}

} // namespace qnfat
