// Check marks and their totals, the Find wildcard rule and search order, and the
// names a save gives to hostile or clashing disk names.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fat/LocalFolder.h"
#include "fat/Selection.h"

namespace qnfat {
namespace {

using namespace std::string_literals;

DirNode Head(const std::u16string& path) {
    DirNode n;
    n.isListHead = 1;
    n.name = path;
    return n;
}

DirNode File(const std::u16string& name, std::uint64_t size) {
    DirNode n;
    n.name = name;
    n.size = size;
    return n;
}

// A folder with a child list (head first), or without one when `entries` is empty
// and `expanded` is false, as the tree build leaves a folder it could not enter.
DirNode Folder(const std::u16string& path, const std::u16string& name, std::vector<DirNode> entries,
               bool expanded = true) {
    DirNode n;
    n.name = name;
    n.folderFlag = 0x10;
    if (expanded)
        n.children.push_back(Head(path));
    for (DirNode& e : entries)
        n.children.push_back(std::move(e));
    return n;
}

// root
//   Photos/            beach.jpg (1000), Old/ (old.jpg 3000), cat.JPG (500)
//   top.jpg (7)
//   Docs/              x.jpg (20), Unreadable/ (no child list)
DirNode SampleTree() {
    DirNode root;
    root.children.push_back(Head(u"D:\\#DR"));
    root.children.push_back(
        Folder(u"D:\\#DR\\Photos", u"Photos",
               {File(u"beach.jpg", 1000),
                Folder(u"D:\\#DR\\Photos\\Old", u"Old", {File(u"old.jpg", 3000)}),
                File(u"cat.JPG", 500)}));
    root.children.push_back(File(u"top.jpg", 7));
    root.children.push_back(Folder(u"D:\\#DR\\Docs", u"Docs",
                                   {File(u"x.jpg", 20), Folder(u"", u"Unreadable", {}, false)}));
    return root;
}

DirNode& Child(DirNode& list, const std::u16string& name) {
    for (DirNode& n : list.children)
        if (!n.isListHead && n.name == name)
            return n;
    throw std::runtime_error("no child");
}

// --- check marks and totals ----------------------------------------------------

TEST(SelectionTotals, CheckingAFolderSelectsEverythingBelowIt) {
    DirNode root = SampleTree();
    DirNode& photos = Child(root, u"Photos");
    SetChecked(photos, true);
    SelectionTotals t = ComputeSelection(root);
    // Photos and Old; beach, old and cat, although files have no tree item.
    EXPECT_EQ(t.SelectedFolders, 2u);
    EXPECT_EQ(t.SelectedFiles, 3u);
    EXPECT_EQ(t.SelectedBytes, 4500u);
    EXPECT_EQ(photos.children.front().checked, 0) << "head records are never selected";
    EXPECT_EQ(Child(photos, u"Old").children.front().checked, 0);

    // Unchecking a folder below removes it and its contents again.
    SetChecked(Child(photos, u"Old"), false);
    t = ComputeSelection(root);
    EXPECT_EQ(t.SelectedFolders, 1u);
    EXPECT_EQ(t.SelectedFiles, 2u);
    EXPECT_EQ(t.SelectedBytes, 1500u);

    // A single file, and a folder without a child list.
    SetChecked(Child(root, u"top.jpg"), true);
    SetChecked(Child(Child(root, u"Docs"), u"Unreadable"), true);
    t = ComputeSelection(root);
    EXPECT_EQ(t.SelectedFolders, 2u);
    EXPECT_EQ(t.SelectedFiles, 3u);
    EXPECT_EQ(t.SelectedBytes, 1507u);

    SetChecked(photos, false);
    SetChecked(Child(root, u"top.jpg"), false);
    SetChecked(Child(Child(root, u"Docs"), u"Unreadable"), false);
    t = ComputeSelection(root);
    EXPECT_EQ(t.SelectedFolders + t.SelectedFiles, 0u);
    EXPECT_EQ(t.SelectedBytes, 0u);
}

TEST(SelectionTotals, CountAllIgnoresCheckMarks) {
    DirNode root = SampleTree();
    SelectionTotals t = ComputeSelection(root, true);
    EXPECT_EQ(t.SelectedFolders, 4u); // Photos, Old, Docs, Unreadable
    EXPECT_EQ(t.SelectedFiles, 5u);
    EXPECT_EQ(t.SelectedBytes, 4527u);
}

// --- the wildcard rule -----------------------------------------------------------

TEST(WildcardMatch, Table) {
    struct Case {
        std::u16string name, pattern;
        bool ignoreCase, match;
    } cases[] = {
        {u"photo.jpg", u"*.jpg", false, true},
        {u"PHOTO.JPG", u"*.jpg", false, false},
        {u"PHOTO.JPG", u"*.jpg", true, true},
        {u"photo.jpg", u"*.JPG", true, true},
        {u"photo.jpeg", u"*.jpg", false, false}, // the whole name must be consumed
        {u"photo.jpg", u"photo", false, false},
        {u"photo", u"photo*", false, true}, // trailing stars match the end
        {u"photo", u"photo**", false, true},
        {u"photo", u"*photo*", false, true},
        {u"", u"*", false, true},
        {u"", u"", false, true},
        {u"", u"?", false, false},
        {u"a", u"", false, false},
        {u"abc", u"a?c", false, true},
        {u"ac", u"a?c", false, false},
        {u"abbc", u"a?c", false, false},
        {u"abc", u"???", false, true},
        {u"ab", u"???", false, false},
        {u"mississippi", u"m*iss*ppi", false, true},
        {u"mississippi", u"*sip*", false, true},
        {u"mississippi", u"m*x*", false, false},
        {u"a/b/c.txt", u"*/c.txt", false, true}, // "*" runs across "/"
        {u"\u00E9t\u00E9", u"?t?", false, true},
        // Only ASCII letters fold: "{" is "[" with the 0x20 bit, "\u00E9" is "\u00C9".
        {u"[x]", u"{x}", true, false},
        {u"\u00E9", u"\u00C9", true, false},
        {u"@", u"`", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WildcardMatch(c.name, c.pattern, c.ignoreCase), c.match)
            << "name '" << std::string(c.name.begin(), c.name.end()) << "' pattern '"
            << std::string(c.pattern.begin(), c.pattern.end()) << "' ignoreCase " << c.ignoreCase;
    }
}

TEST(WildcardMatch, ManyStarsOnALongNameFinishQuickly) {
    const std::u16string longName(100000, u'a');
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WildcardMatch(longName, u"*a*a*a*a*b", false));
    EXPECT_TRUE(WildcardMatch(longName + u"b", u"*a*a*a*a*b", false));
    EXPECT_FALSE(WildcardMatch(longName, u"*a*a*a*a*a*a*a*a*a*a*b*", true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// --- Find and Find Next ------------------------------------------------------------

std::vector<std::u16string> FindAll(FindState& find, const DirNode& root,
                                    const std::u16string& pattern, bool ignoreCase) {
    std::vector<std::u16string> found;
    for (const DirNode* n = find.Find(root, pattern, ignoreCase); n; n = find.FindNext(root)) {
        EXPECT_TRUE(find.FindDone());
        found.push_back(n->name);
        if (found.size() > 100)
            break;
    }
    EXPECT_FALSE(find.FindDone()) << "a search that ran out leaves Find Next disabled";
    return found;
}

TEST(FindState, DepthFirstEachEntryOnce) {
    const DirNode root = SampleTree();
    FindState find;
    // A folder is searched inside before its next sibling.
    EXPECT_EQ(FindAll(find, root, u"*.jpg", false),
              (std::vector<std::u16string>{u"beach.jpg", u"old.jpg", u"top.jpg", u"x.jpg"}));
    EXPECT_EQ(
        FindAll(find, root, u"*.jpg", true),
        (std::vector<std::u16string>{u"beach.jpg", u"old.jpg", u"cat.JPG", u"top.jpg", u"x.jpg"}));
    // Folders match too, and a matching folder is still searched inside.
    EXPECT_EQ(FindAll(find, root, u"*o*", true),
              (std::vector<std::u16string>{u"Photos", u"Old", u"old.jpg", u"top.jpg", u"Docs"}));
    EXPECT_EQ(FindAll(find, root, u"nothing*", false), std::vector<std::u16string>{});
}

TEST(FindState, FoundFolderAndFindDone) {
    const DirNode root = SampleTree();
    FindState find;
    EXPECT_FALSE(find.FindDone());
    const DirNode* hit = find.Find(root, u"old.jpg", false);
    ASSERT_NE(hit, nullptr);
    EXPECT_TRUE(find.FindDone());
    ASSERT_NE(find.FoundFolder(), nullptr);
    EXPECT_EQ(find.FoundFolder()->children.front().name, u"D:\\#DR\\Photos\\Old");

    // After the last match: nothing more, Find Next disabled, no folder.
    EXPECT_EQ(find.FindNext(root), nullptr);
    EXPECT_FALSE(find.FindDone());
    EXPECT_EQ(find.FoundFolder(), nullptr);
    EXPECT_EQ(find.FindNext(root), nullptr);

    // A new Find starts over with an empty list of reported entries.
    EXPECT_EQ(find.Find(root, u"old.jpg", false), hit);
    EXPECT_TRUE(find.FindDone());
    // A Find that matches nothing leaves Find Next disabled.
    EXPECT_EQ(find.Find(root, u"*.png", false), nullptr);
    EXPECT_FALSE(find.FindDone());
    EXPECT_EQ(find.FoundFolder(), nullptr);
}

// --- names at a local destination ---------------------------------------------------

TEST(LocalNames, SafeLocalNameTable) {
    struct Case {
        std::u16string name;
        std::string safe;
    } cases[] = {
        {u"Letter to Grandma.txt", "Letter to Grandma.txt"},
        {u"a/b", "a_b"},
        {u"../../evil.sh", ".._.._evil.sh"},
        {u"/", "_"},
        {u".", "__"},
        {u"..", "___"},
        {u"", "_"},
        {u"...", "..."},
        {u"a\0b"s, "a_b"},
        {u"tab\there\r\n", "tab_here__"},
        {u"x\x1F\x7Fy", "x__y"},
        {u"back\\slash:colon*.txt", "back\\slash:colon*.txt"}, // legal on Linux
        {u"Caf\u00E9 \u65E5\u672C.txt", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafeLocalName(c.name), c.safe) << std::string(c.name.begin(), c.name.end());
}

// Every byte sequence starts on a character and decodes as UTF-8.
bool ValidUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
        if (len == 0 || i + len > s.size())
            return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

TEST(LocalNames, LongNamesAreCutToOneComponentOnACharacterBoundary) {
    struct Case {
        std::u16string name;
        std::string ending;
    } cases[] = {
        {std::u16string(300, u'a') + u".txt", ".txt"},                      // the extension is kept
        {std::u16string(200, u'\u00E9') + u".jpg", ".jpg"},                 // 2-byte characters
        {std::u16string(120, u'\u65E5'), "\xE6\x97\xA5"},                   // 3-byte characters
        {std::u16string(250, u'a') + u"." + std::u16string(50, u'b'), "b"}, // no short ext
    };
    for (const Case& c : cases) {
        std::string safe = SafeLocalName(c.name);
        EXPECT_LE(safe.size(), 255u);
        EXPECT_GE(safe.size(), 250u);
        EXPECT_TRUE(ValidUtf8(safe));
        EXPECT_EQ(safe.substr(safe.size() - c.ending.size()), c.ending);
        std::string numbered = NumberedName(safe, 12);
        EXPECT_LE(numbered.size(), 255u);
        EXPECT_TRUE(ValidUtf8(numbered));
        EXPECT_NE(numbered.find(" (12)"), std::string::npos) << numbered;
    }
}

TEST(LocalNames, NumberedNameTable) {
    struct Case {
        const char* name;
        int n;
        const char* numbered;
    } cases[] = {
        {"photo.jpg", 1, "photo (1).jpg"},
        {"photo", 2, "photo (2)"},
        {"#DR", 1, "#DR (1)"},
        {"archive.tar.gz", 1, "archive.tar (1).gz"},
        {".bashrc", 3, ".bashrc (3)"}, // a leading dot is not an extension
        {"Same Name.txt", 10, "Same Name (10).txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NumberedName(c.name, c.n), c.numbered) << c.name;
    const std::string full = std::string(251, 'a') + ".txt";
    EXPECT_EQ(NumberedName(full, 1), std::string(247, 'a') + " (1).txt");
}

} // namespace
} // namespace qnfat
