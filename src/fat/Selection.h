#pragma once
// What the user picked for saving: the checked byte of each DirNode, the totals
// of what is checked, and the Find wildcard rule.
#include <cstdint>
#include <string>
#include <vector>

#include "fat/DirTree.h"

namespace qnfat {

struct SelectionTotals {
    std::uint64_t SelectedBytes = 0;
    std::uint32_t SelectedFiles = 0;
    std::uint32_t SelectedFolders = 0;
};

// Checks or unchecks a node and everything below it, as a tree check box does.
void SetChecked(DirNode& node, bool checked);

// Walks every child list (without head records) of the tree. With countAll, every
// entry counts as selected (the totals of Save All).
SelectionTotals ComputeSelection(const DirNode& root, bool countAll = false);

// "*" matches any run (also none), "?" any one character, everything else must be
// equal; the whole name must be consumed. With ignoreCase, ASCII letters are
// compared without regard to case.
bool WildcardMatch(const std::u16string& name, const std::u16string& pattern, bool ignoreCase);
std::u16string Utf8ToUtf16(const std::string& text);

// Find and Find Next over the tree: depth-first, each folder searched inside
// before its next sibling; an entry is reported once per search.
class FindState {
  public:
    // Starts a new search; returns the first match or null.
    const DirNode* Find(const DirNode& root, const std::u16string& pattern, bool ignoreCase);
    // The next match of the stored pattern, or null (the search is then over).
    const DirNode* FindNext(const DirNode& root);
    bool FindDone() const { return findDone_; }
    // The folder list that holds the last match (its head names the folder).
    const DirNode* FoundFolder() const { return foundFolder_; }

  private:
    const DirNode* Search(const DirNode& list);
    std::u16string pattern_;
    bool ignoreCase_ = false;
    bool findDone_ = false;
    std::vector<const DirNode*> reported_;
    const DirNode* foundFolder_ = nullptr;
};

} // namespace qnfat
