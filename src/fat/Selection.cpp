/*
 * Implements the save selection over the DirNode tree: setting check marks on a subtree, totalling
 * what is checked, matching names against a Find wildcard and converting UTF-8 text to UTF-16. The
 * tree walks use explicit stacks, or recursion in Search, over children lists and skip head
 * records (isListHead). FindState::Find resets the stored pattern and report list and then calls
 * FindNext. FindNext reruns a depth-first Search that skips entries already reported, so each call
 * returns the next new match.
 */
#include "fat/Selection.h"

#include <algorithm>

namespace qnfat {

void SetChecked(DirNode& node, bool checked) {
    // Explicit stack: trees from damaged disks can be deep.
    std::vector<DirNode*> stack{&node};
    while (!stack.empty()) {
        DirNode* n = stack.back();
        stack.pop_back();
        // Head records get no check mark, but their children are still visited.
        if (!n->isListHead)
            n->checked = checked ? 1 : 0;
        for (DirNode& c : n->children)
            stack.push_back(&c);
    }
}

SelectionTotals ComputeSelection(const DirNode& root, bool countAll) {
    SelectionTotals t;
    std::vector<const DirNode*> stack{&root};
    while (!stack.empty()) {
        const DirNode* n = stack.back();
        stack.pop_back();
        for (const DirNode& c : n->children) {
            if (c.isListHead)
                continue;
            // Children are pushed whether or not their parent was counted, so checked items below
            // an unchecked folder still add to the totals.
            if (c.checked || countAll) {
                if (c.IsFolder()) {
                    ++t.SelectedFolders;
                } else {
                    ++t.SelectedFiles;
                    t.SelectedBytes += c.size;
                }
            }
            if (!c.children.empty())
                stack.push_back(&c);
        }
    }
    return t;
}

namespace {
char16_t Fold(char16_t c, bool ignoreCase) {
    // Setting bit 0x20 turns A–Z into a–z. Other characters, including non-ASCII letters, are
    // compared as they are.
    return (ignoreCase && c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c | 0x20) : c;
}
} // namespace

bool WildcardMatch(const std::u16string& name, const std::u16string& pattern, bool ignoreCase) {
    // Iterative matcher with one backtrack point: linear in practice, never
    // exponential on hostile names.
    std::size_t n = 0, p = 0, starP = std::u16string::npos, starN = 0;
    while (n < name.size()) {
        // Remembers where the star stands in the pattern and the name, so a later mismatch can
        // retry with the star taking one more character.
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || Fold(pattern[p], ignoreCase) ==
                                                                    Fold(name[n], ignoreCase))) {
            ++p;
            ++n;
        } else if (starP != std::u16string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "abc*" matches "abc".
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

std::u16string Utf8ToUtf16(const std::string& s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        std::size_t len;
        // The lead byte gives the sequence length and its payload bits. A byte that cannot start a
        // sequence becomes U+FFFD, and one byte is skipped.
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c >> 5) == 6) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c >> 4) == 14) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c >> 3) == 30) {
            cp = c & 0x07;
            len = 4;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // A sequence cut short by the end of the string ends the conversion with a single U+FFFD.
        if (i + len > s.size()) {
            out.push_back(0xFFFD);
            break;
        }
        // Each continuation byte adds its low six bits.
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += len;
        // Code points above U+FFFF become a surrogate pair. For example, U+1F600 − 0x10000 =
        // 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

const DirNode* FindState::Search(const DirNode& list) {
    for (const DirNode& n : list.children) {
        if (n.isListHead)
            continue;
        // The match test comes before the descent, so a folder is returned before anything inside
        // it. The lookup in reported_ stops an entry from being returned twice in one search.
        if (WildcardMatch(n.name, pattern_, ignoreCase_) &&
            std::find(reported_.begin(), reported_.end(), &n) == reported_.end()) {
            findDone_ = true;
            reported_.push_back(&n);
            // The list being searched is the folder that holds the match.
            foundFolder_ = &list;
            return &n;
        }
        if (!n.children.empty())
            if (const DirNode* hit = Search(n))
                return hit;
    }
    return nullptr;
}

const DirNode* FindState::Find(const DirNode& root, const std::u16string& pattern,
                               bool ignoreCase) {
    pattern_ = pattern;
    ignoreCase_ = ignoreCase;
    reported_.clear();
    findDone_ = false;
    foundFolder_ = nullptr;
    return FindNext(root);
}

const DirNode* FindState::FindNext(const DirNode& root) {
    findDone_ = false; // every search starts over; a miss leaves Find Next disabled
    const DirNode* hit = Search(root);
    // A miss clears the found folder, and findDone_ stays false.
    if (!hit)
        foundFolder_ = nullptr;
    return hit;
}

} // namespace qnfat
