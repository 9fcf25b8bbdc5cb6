// The folder search and its graph, the tree built from it (LostFolder nodes),
// and the tree build as one operation with its notices and its abort.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/Session.h"
#include "core/Texts.h"
#include "fat/FolderSearch.h"
#include "flow/TreeBuild.h"
#include "support/EngineRun.h"
#include "support/SectorBuilder.h"

namespace qnfat {
namespace {

using namespace qnfat::test;

// "9(12) 5": the children of a node with their clusters, nested in brackets.
std::string Shape(const FolderGraph& g, std::int32_t node) {
    // Lists the children in the order Children() returns, recursing into each child and bracketing
    // its subtree. An empty string means a leaf.
    std::string out;
    for (std::int32_t c : g.Children(node)) {
        if (!out.empty())
            out += ' ';
        out += std::to_string(g[c].cluster);
        std::string inner = Shape(g, c);
        if (!inner.empty())
            out += "(" + inner + ")";
    }
    return out;
}

// Records every total and progress report on top of RecordingSink. Told looks for a message whose
// text equals `text`, and Codes keeps only the FileStructure notice codes, in the order they came.
class SearchSink : public RecordingSink {
  public:
    std::vector<std::uint64_t> totals;
    std::vector<Progress> progress;
    void OnTotalEntries(std::uint64_t n) override { totals.push_back(n); }
    void OnProgress(const Progress& p) override { progress.push_back(p); }
    bool Told(const char* text) const {
        return std::any_of(messages.begin(), messages.end(),
                           [&](const UserMessage& m) { return m.text == text; });
    }
    std::vector<int> Codes() const {
        std::vector<int> out;
        for (const Notice& n : notices)
            if (n.channel == LogChannel::FileStructure)
                out.push_back(n.code);
        return out;
    }
};

// Members are built in declaration order, so session, sink and gate must precede `run`, which
// takes references to them.
struct Search {
    Session session;
    SearchSink sink;
    PauseGate gate;
    RunContext run{sink, gate, session.run.stop};

    explicit Search(const TestVolume& vol) {
        vol.Attach(session);
        session.scanBatchBytes = 4 * 512; // several batches even on tiny volumes
        // The scan runs here without StartTreeBuild, so the running mark is set by hand.
        session.run.TreeBuildRunning = 1;
    }
    FolderSearchResult Scan() { return ScanFolderClusters(session, run); }
    std::string Graph() const { return Shape(session.folderGraph, session.folderGraph.Root()); }
};

// Root (cluster 2) holds folders A (5) and B (9); B holds C (12).
TestVolume RootWithTwoFolders() {
    // Dots(c, p) writes "." naming c and ".." naming p; a parent of 0 names the root.
    TestVolume vol({.fatBits = 32, .clusters = 30});
    vol.Dir(2).Folder("A", 5).Folder("B", 9);
    vol.Dir(5).Dots(5, 0);
    vol.Dir(9).Dots(9, 0).Folder("C", 12);
    vol.Dir(12).Dots(12, 9);
    return vol;
}

TEST(FolderSearch, ChildrenStandInReverseOrderOfDiscovery) {
    Search s(RootWithTwoFolders());
    FolderSearchResult r = s.Scan();
    EXPECT_EQ(r.ok, 1);
    // The three starts are clusters 5, 9 and 12. Root cluster 2 holds no dot entries and is not
    // counted, yet it still becomes the graph's root.
    EXPECT_EQ(r.directoryStarts, 3u);
    EXPECT_EQ(s.session.folderGraph[s.session.folderGraph.Root()].cluster, 2u);
    EXPECT_EQ(s.Graph(), "9(12) 5");
    EXPECT_EQ(s.sink.totals.back(), 3u);
    EXPECT_TRUE(s.sink.messages.empty());
    // The search ends at 100 % even on a volume of far fewer than 100 clusters,
    // then the ordering phase begins.
    const auto& p = s.sink.progress;
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[p.size() - 2].phase, Phase::FolderSearch);
    EXPECT_EQ(p[p.size() - 2].percent, 100);
    EXPECT_EQ(p.back().phase, Phase::Ordering);
}

// Clusters are met in rising order, so a child with a lower number than its parent is found first
// and must later be lifted under, or merged into, the parent's node.
TEST(FolderSearch, ChainsMetBeforeTheirParentsAreLiftedOrMerged) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> dirs; // (cluster, parent)
        std::string graph;
    } cases[] = {
        {"child before its parent: lifted", {{5, 9}, {9, 0}}, "9(5)"},
        {"grandchild before both: lifted twice", {{4, 7}, {7, 11}, {11, 0}}, "11(7(4))"},
        {"top of one chain found inside another: merged",
         {{4, 20}, {10, 0}, {20, 10}},
         "10(20(4))"},
        {"two children of one missing parent share its node",
         {{4, 20}, {6, 20}, {20, 0}},
         "20(6 4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVolume vol({.fatBits = 32, .clusters = 30});
        for (auto [cluster, parent] : c.dirs)
            vol.Dir(cluster).Dots(cluster, parent);
        Search s(vol);
        EXPECT_EQ(s.Scan().ok, 1);
        EXPECT_EQ(s.Graph(), c.graph);
        EXPECT_TRUE(s.sink.messages.empty());
    }
}

TEST(FolderSearch, DotNamingAnotherClusterIsCountedButNotInserted) {
    // Cluster 7's "." names 8, so it counts as a start (2 in all) but only 5 enters the graph.
    TestVolume vol({.fatBits = 32, .clusters = 30});
    vol.Dir(5).Dots(5, 0);
    vol.Dir(7).Dots(8, 0); // a copy of another folder's first cluster
    Search s(vol);
    FolderSearchResult r = s.Scan();
    EXPECT_EQ(r.directoryStarts, 2u);
    EXPECT_EQ(s.Graph(), "5");
}

// A volume whose files all sit in its root has no folder to find; its root is
// still the graph's root.
TEST(FolderSearch, VolumeWithoutDirectoriesKeepsItsRoot) {
    // In a FAT16 volume the fixed root appears as cluster 1, both in Dir(1) and as the graph's
    // root cluster.
    TestVolume vol({.fatBits = 16, .clusters = 30});
    vol.Dir(1).File("A.TXT", 3, 10); // the fixed root has no dot entries
    vol.Dir(4).File(".", 0, 0);      // "." alone is not a directory start
    Search s(vol);
    FolderSearchResult r = s.Scan();
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.directoryStarts, 0u);
    EXPECT_TRUE(s.session.hasFolderGraph);
    EXPECT_EQ(s.session.folderGraph[s.session.folderGraph.Root()].cluster, 1u);
    EXPECT_FALSE(s.sink.Told(Texts::NoFilesFound));
    EXPECT_FALSE(s.sink.Told(Texts::UseZizaRuvizePartition));
}

TEST(FolderSearch, UnreadableClusterHidesOnlyItself) {
    // Reads go in batches of four clusters (6 .. 9 is one); a bad sector costs
    // its own cluster, not the batch.
    struct Case {
        std::uint32_t bad;
        std::uint64_t starts;
        const char* graph;
    } cases[] = {
        {8, 3, "9(12) 5"}, {9, 2, "5 9(12)"}, // 9 is only known as 12's parent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad);
        TestVolume vol = RootWithTwoFolders();
        Search s(vol);
        UseFaultyImage(s.session, vol.Image()).FailSector(vol.ClusterSector(c.bad));
        FolderSearchResult r = s.Scan();
        EXPECT_EQ(r.directoryStarts, c.starts);
        EXPECT_EQ(s.Graph(), c.graph);
    }
}

// Parents 30, 12 and 25 are never found and no node matches the empty fixed root. Each chain hangs
// under the root, ordered by its top cluster from highest down: 30, 25, 12.
TEST(FolderSearch, WithoutRootNodeTheGroupsHangUnderTheRootHighestFirst) {
    TestVolume vol({.fatBits = 16, .clusters = 30});
    vol.Dir(5).Dots(5, 30);
    vol.Dir(8).Dots(8, 12);
    vol.Dir(14).Dots(14, 25);
    Search s(vol);
    EXPECT_EQ(s.Scan().ok, 1);
    EXPECT_TRUE(s.sink.Told(Texts::UseZizaRuvizePartition));
    const FolderGraph& g = s.session.folderGraph;
    EXPECT_EQ(g[g.Root()].cluster, 1u); // the fixed FAT16 root
    EXPECT_EQ(s.Graph(), "30(5) 25(14) 12(8)");
}

// With the last argument true, the parent of the match is returned instead of the match. All
// children of a node are compared before any grandchild, so the sibling b (7) wins over a's child
// a1 (7).
TEST(FindFolderNode, ComparesAllChildrenBeforeDescending) {
    // root -> a(3) -> a1(7), then b(7): the sibling b comes before a's child.
    FolderGraph g;
    std::int32_t a = g.NewNode(3), a1 = g.NewNode(7), b = g.NewNode(7);
    g.AppendChild(g.Root(), a);
    g.AppendChild(a, a1);
    g.AppendChild(g.Root(), b);
    EXPECT_EQ(FindFolderNode(g, g.Root(), 7, false), b);
    EXPECT_EQ(FindFolderNode(g, g.Root(), 7, true), g.Root());
    EXPECT_EQ(FindFolderNode(g, a, 7, false), a1);
    EXPECT_EQ(FindFolderNode(g, a, 7, true), a);
    EXPECT_EQ(FindFolderNode(g, a, 3, false), NoNode); // the start is not compared
    EXPECT_EQ(FindFolderNode(g, b, 3, false), NoNode); // not below b
    EXPECT_EQ(FindFolderNode(g, g.Root(), 99, false), NoNode);
}

// ---- the tree built from the graph -----------------------------------------

std::vector<std::string> Paths(const DirNode& root) {
    // Folders get a trailing "/" and deleted entries " (deleted)", in the order Flatten gives.
    std::vector<std::string> out;
    for (const TreeEntry& e : Flatten(root))
        out.push_back(e.path + (e.folder ? "/" : "") + (e.deleted ? " (deleted)" : ""));
    return out;
}

// Skips list-head nodes, whose name is a path rather than an entry name. Returns nullptr when no
// entry carries the name.
const DirNode* Child(const DirNode& list, const std::u16string& name) {
    for (const DirNode& n : list.children)
        if (!n.isListHead && n.name == name)
            return &n;
    return nullptr;
}

// The whole tree build runs in the constructor. Root() dereferences DirTreeRoot, so a test checks
// result.ok before calling it.
struct Build {
    Session session;
    SearchSink sink;
    PauseGate gate;
    TreeBuildResult result;

    explicit Build(const TestVolume& vol) {
        vol.Attach(session);
        StartTreeBuild(session);
        result = RunTreeBuild(session, sink, gate);
    }
    const DirNode& Root() const { return *session.DirTreeRoot; }
};

// Root (2) lists A (5) and, where B (9) was, `bEntry`; B still holds INSIDE.TXT.
TestVolume VolumeWithB(const RawEntry& bEntry) {
    TestVolume vol({.fatBits = 32, .clusters = 30});
    // The root's entry at B's place is replaced by bEntry, while cluster 9 keeps its dot entries
    // and INSIDE.TXT.
    vol.Dir(2).Folder("A", 5).Put(bEntry);
    vol.Dir(5).Dots(5, 0).File("NOTE.TXT", 6, 3);
    vol.Dir(9).Dots(9, 0).File("INSIDE.TXT", 10, 5);
    return vol;
}

TEST(BuildDirTree, FolderWhoseEntryWasOverwrittenBecomesLostFolder) {
    // JUNK.TXT names cluster 11, so no root entry reaches 9. The folder then appears after the
    // root's own entries as LostFolder[9], with attribute 0x10, cluster 9, and size, date and
    // deleted flag all zero.
    Build b(VolumeWithB(MakeShortEntry({.name = "JUNK.TXT", .cluster = 11, .size = 1})));
    ASSERT_TRUE(b.result.ok) << b.result.error;
    EXPECT_EQ(Paths(b.Root()),
              (std::vector<std::string>{"A/", "A/NOTE.TXT", "JUNK.TXT", "LostFolder[9]/",
                                        "LostFolder[9]/INSIDE.TXT"}));
    const DirNode* lost = Child(b.Root(), u"LostFolder[9]");
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->folderFlag, 0x10);
    EXPECT_EQ(lost->firstCluster, 9u);
    EXPECT_EQ(lost->size, 0u);
    EXPECT_EQ(lost->writeDate, 0);
    EXPECT_EQ(lost->deleted, 0);
    ASSERT_FALSE(lost->children.empty());
    // The first child of a folder node is a list head carrying the folder's full path.
    EXPECT_EQ(lost->children[0].isListHead, 1);
    EXPECT_EQ(lost->children[0].name, u"D:\\#DR\\LostFolder[9]");
    EXPECT_EQ(b.session.DirTreeRoot->children[0].name, u"D:\\#DR");
}

// A file that once used the cluster, deleted before the folder took it over,
// does not stand for the folder.
TEST(BuildDirTree, FileEntryNamingTheClusterDoesNotHideALostFolder) {
    // The deleted entry names cluster 9 but has no folder attribute, so it is listed as a deleted
    // file and 9 still becomes LostFolder[9]. The 0xE5 byte shows as 'X'.
    Build b(VolumeWithB(MakeShortEntry({.name = "\xE5"
                                                "LD     TXT",
                                        .cluster = 9,
                                        .size = 700})));
    ASSERT_TRUE(b.result.ok) << b.result.error;
    EXPECT_EQ(Paths(b.Root()),
              (std::vector<std::string>{"A/", "A/NOTE.TXT", "XLD.TXT (deleted)", "LostFolder[9]/",
                                        "LostFolder[9]/INSIDE.TXT"}));
}

TEST(BuildDirTree, DeletedFolderEntryKeepsItsNameAndIsExpanded) {
    // A deleted entry with attribute 0x10 that names cluster 9 claims the folder: its contents are
    // listed under XDIR and no LostFolder appears.
    Build b(VolumeWithB(MakeShortEntry({.name = "\xE5"
                                                "DIR       ",
                                        .attr = 0x10,
                                        .cluster = 9})));
    ASSERT_TRUE(b.result.ok) << b.result.error;
    EXPECT_EQ(Paths(b.Root()),
              (std::vector<std::string>{"A/", "A/NOTE.TXT", "XDIR/ (deleted)", "XDIR/INSIDE.TXT"}));
}

TEST(BuildDirTree, ParentThatIsNoDirectoryHangsUnderTheRootWithTheChildInside) {
    TestVolume vol({.fatBits = 32, .clusters = 30});
    vol.Dir(2).Folder("A", 5);
    vol.Dir(5).Dots(5, 0);
    vol.Dir(7).Dots(7, 20).File("ORPHAN.TXT", 8, 4);
    // Cluster 20 holds no directory start, yet cluster 7's ".." names it. Both therefore become
    // lost folders, with 7 inside 20.
    std::ranges::fill(vol.Cluster(20), 0xAB); // file data, no directory start
    Build b(vol);
    ASSERT_TRUE(b.result.ok) << b.result.error;
    EXPECT_EQ(Paths(b.Root()),
              (std::vector<std::string>{"A/", "LostFolder[20]/", "LostFolder[20]/LostFolder[7]/",
                                        "LostFolder[20]/LostFolder[7]/ORPHAN.TXT"}));
}

TEST(BuildDirTree, FolderEntryWithoutUsableClusterDoesNotStopItsSiblings) {
    TestVolume vol({.fatBits = 32, .clusters = 30});
    // NOWHERE names cluster 0. It is listed with no contents, and A and B after it are still
    // expanded.
    vol.Dir(2).Folder("NOWHERE", 0).Folder("A", 5).Folder("B", 9);
    vol.Dir(5).Dots(5, 0).File("A.TXT", 6, 1);
    vol.Dir(9).Dots(9, 0).File("B.TXT", 10, 1);
    Build b(vol);
    ASSERT_TRUE(b.result.ok) << b.result.error;
    EXPECT_EQ(Paths(b.Root()),
              (std::vector<std::string>{"NOWHERE/", "A/", "A/A.TXT", "B/", "B/B.TXT"}));
}

TEST(BuildDirTree, WithoutRootNodeTheFixedRootStillListsItsEntriesAndTheLostFolders) {
    TestVolume vol({.fatBits = 16, .clusters = 30});
    vol.Dir(1).File("TOP.TXT", 3, 7);
    // The lost groups follow the fixed root's own entries, highest parent first (30, then 12).
    vol.Dir(5).Dots(5, 30).File("IN5.TXT", 6, 1);
    vol.Dir(8).Dots(8, 12);
    Build b(vol);
    ASSERT_TRUE(b.result.ok) << b.result.error;
    // The root holds a file, so the volume is not one for the Ziza Ruvize.
    EXPECT_FALSE(b.sink.Told(Texts::UseZizaRuvizePartition));
    EXPECT_EQ(Paths(b.Root()), (std::vector<std::string>{
                                   "TOP.TXT", "LostFolder[30]/", "LostFolder[30]/LostFolder[5]/",
                                   "LostFolder[30]/LostFolder[5]/IN5.TXT", "LostFolder[12]/",
                                   "LostFolder[12]/LostFolder[8]/"}));
}

TEST(BuildDirTree, EmptyRootWithOnlyLostFoldersPointsToTheZizaRuvize) {
    TestVolume vol({.fatBits = 16, .clusters = 30});
    vol.Dir(5).Dots(5, 30).File("IN5.TXT", 6, 1);
    Build b(vol);
    ASSERT_TRUE(b.result.ok) << b.result.error;
    // The root holds no entry of its own, and only lost folders were found, so the message is
    // given.
    EXPECT_TRUE(b.sink.Told(Texts::UseZizaRuvizePartition));
    EXPECT_EQ(Paths(b.Root()),
              (std::vector<std::string>{"LostFolder[30]/", "LostFolder[30]/LostFolder[5]/",
                                        "LostFolder[30]/LostFolder[5]/IN5.TXT"}));
}

// Sticks and cards in daily use often hold files in their root only.
TEST(RunTreeBuild, RootOnlyVolumeListsItsFilesAndAnEmptyOneNothing) {
    for (int bits : {16, 32}) {
        SCOPED_TRACE(bits);
        TestVolume vol({.fatBits = bits, .clusters = 30});
        // The root is cluster 1 for FAT16 and cluster 2 for FAT32.
        vol.Dir(bits == 16 ? 1 : 2)
            .File("A.TXT", 3, 10)
            .File("B.TXT", 4, 10)
            .Put(MakeShortEntry({.name = "\xE5"
                                         "OLD    TXT",
                                 .cluster = 5,
                                 .size = 3}));
        Build b(vol);
        ASSERT_TRUE(b.result.ok) << b.result.error;
        EXPECT_EQ(Paths(b.Root()),
                  (std::vector<std::string>{"A.TXT", "B.TXT", "XOLD.TXT (deleted)"}));

        TestVolume empty({.fatBits = bits, .clusters = 30});
        Build e(empty);
        // An empty volume fails the build with NoFilesFound both as the result's error and as a
        // message.
        EXPECT_FALSE(e.result.ok);
        EXPECT_EQ(e.result.error, Texts::NoFilesFound);
        EXPECT_TRUE(e.sink.Told(Texts::NoFilesFound));
    }
}

// Renaming a folder to a longer name leaves its old entry deleted in front of
// the new one; both name the same cluster, and the live one must get the contents.
TEST(BuildDirTree, RenamedFolderShowsItsContentsUnderTheLiveEntry) {
    TestVolume vol({.fatBits = 32, .clusters = 30});
    // The deleted XLD and the live long-named entry both name cluster 9. The contents are listed
    // only under the live entry, and XLD stays an empty deleted folder.
    vol.Dir(2)
        .Put(MakeShortEntry({.name = "\xE5"
                                     "LD        ",
                             .attr = 0x10,
                             .cluster = 9}))
        .Put(MakeLongNameEntries(u"New folder name", "NEWFOL~1   "))
        .Folder("NEWFOL~1", 9);
    vol.Dir(9).Dots(9, 0).File("KEEP.TXT", 10, 2);
    Build b(vol);
    ASSERT_TRUE(b.result.ok) << b.result.error;
    EXPECT_EQ(Paths(b.Root()), (std::vector<std::string>{"XLD/ (deleted)", "New folder name/",
                                                         "New folder name/KEEP.TXT"}));
}

TEST(BuildDirTree, FolderSpanningAChainOfClustersIsReadWhole) {
    TestVolume vol({.fatBits = 32, .clusters = 30});
    vol.Dir(2).Folder("BIG", 5);
    auto w = vol.Dir(5).Dots(5, 0);
    // Two dot entries and 14 files make 16 entries of 32 bytes, filling the 512-byte cluster 5, so
    // LAST.TXT must come from cluster 17 through the chain.
    for (int i = 0; i < 14; ++i)
        w.File("F" + std::to_string(i), 20, 1);
    vol.Dir(17).File("LAST.TXT", 21, 1); // the folder's second cluster
    vol.Chain({5, 17});
    Build b(vol);
    ASSERT_TRUE(b.result.ok) << b.result.error;
    auto paths = Paths(b.Root());
    ASSERT_EQ(paths.size(), 16u);
    EXPECT_EQ(paths.back(), "BIG/LAST.TXT");
    // 15 files (14 plus LAST.TXT) and one folder, BIG; dot entries count as neither.
    EXPECT_EQ(b.session.filesCounter, 15u);
    EXPECT_EQ(b.session.foldersCounter, 1u);
}

TEST(RunTreeBuild, CompletedBuildLogsStartCompletionAndFinish) {
    Build b(RootWithTwoFolders());
    ASSERT_TRUE(b.result.ok);
    EXPECT_FALSE(b.result.aborted);
    // A completed build logs codes 1, 5 and 7 in that order, and clears the running mark.
    EXPECT_EQ(b.sink.Codes(), (std::vector<int>{1, 5, 7}));
    EXPECT_EQ(b.session.run.TreeBuildRunning.load(), 0u);
    EXPECT_EQ(Paths(b.Root()), (std::vector<std::string>{"A/", "B/", "B/C/"}));
    EXPECT_FALSE(b.session.hasFolderGraph); // freed after the tree is built
}

// Stops the search from its first progress report, as the Stop command does.
class StopAtFirstProgress : public SearchSink {
  public:
    // Must be set before the build runs, since OnProgress dereferences it on the first
    // FolderSearch report.
    Session* session = nullptr;
    void OnProgress(const Progress& p) override {
        SearchSink::OnProgress(p);
        if (p.phase == Phase::FolderSearch)
            session->run.stop.Request();
    }
};

TEST(RunTreeBuild, AbortKeepsWhatWasFoundAndBuildsTheTreeFromIt) {
    // FAT16: the fixed root names A (2) and B (3); the search stops after
    // reading cluster 2, so only A is known to the graph.
    TestVolume vol({.fatBits = 16, .clusters = 30});
    vol.Dir(1).Folder("A", 2).Folder("B", 3);
    vol.Dir(2).Dots(2, 0).File("AFILE.TXT", 4, 1);
    vol.Dir(3).Dots(3, 0).File("BFILE.TXT", 5, 1);
    Session session;
    vol.Attach(session);
    StopAtFirstProgress sink;
    sink.session = &session;
    PauseGate gate;
    StartTreeBuild(session);
    TreeBuildResult r = RunTreeBuild(session, sink, gate);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.aborted);
    // An aborted build logs 4 and 6 between 1 and 7, in place of the completed build's 5.
    EXPECT_EQ(sink.Codes(), (std::vector<int>{1, 4, 6, 7}));
    EXPECT_TRUE(sink.Told(Texts::TreeCreationAborted));
    ASSERT_TRUE(session.DirTreeRoot);
    EXPECT_EQ(Paths(*session.DirTreeRoot), (std::vector<std::string>{"A/", "A/AFILE.TXT", "B/"}));
}

// The stop comes before cluster 3 is read, yet the fixed root is still read. A appears without
// contents, and no NoFilesFound message is given.
TEST(RunTreeBuild, AbortBeforeAnyDirectoryStillReadsTheRoot) {
    TestVolume vol({.fatBits = 16, .clusters = 30});
    vol.Dir(1).Folder("A", 3);
    vol.Dir(3).Dots(3, 0);
    Session session;
    vol.Attach(session);
    StopAtFirstProgress sink;
    sink.session = &session;
    PauseGate gate;
    StartTreeBuild(session);
    TreeBuildResult r = RunTreeBuild(session, sink, gate);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(sink.Codes(), (std::vector<int>{1, 4, 6, 7}));
    EXPECT_TRUE(sink.Told(Texts::TreeCreationAborted));
    EXPECT_FALSE(sink.Told(Texts::NoFilesFound));
    ASSERT_TRUE(session.DirTreeRoot);
    EXPECT_EQ(Paths(*session.DirTreeRoot), (std::vector<std::string>{"A/"}));
}

} // namespace
} // namespace qnfat
