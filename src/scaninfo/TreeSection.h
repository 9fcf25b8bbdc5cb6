#pragma once
// The tree section shared by both kinds of scan information file. A parent's
// section is its children in sibling order (each: record, 16-bit name length
// n, name data), then the section of each child after the first that has
// children. The first child of every list is its head (or marker) record,
// which never has children.
//
// Both directions walk with an explicit stack: a hostile file may nest
// sections as deep as it likes, and neither reading it nor freeing what was
// read may recurse that deep.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "fat/DirTree.h"
#include "scaninfo/ScanRecords.h"
#include "scaninfo/ScanStreams.h"
#include "tracer/TracedTree.h"

namespace qnfat {

// Sections nested deeper than this are refused: the tree build never expands
// folders past MaxTreeDepth, and the traced tree is three levels deep.
constexpr std::size_t MaxSectionDepth = MaxTreeDepth + 2;

// Folder trees: 44-byte records, names as n UTF-16LE code units.
struct DirNodeSection {
    using Node = DirNode;
    static constexpr std::size_t RecordSize = DirNodeRecordSize;
    static void Encode(const DirNode& n, bool hasChildren, bool hasNext, std::uint8_t* out) {
        EncodeDirNode(n, hasChildren, hasNext, out);
    }
    static DirNode Decode(const std::uint8_t* in, bool* hasChildren, bool* hasNext) {
        return DecodeDirNode(in, hasChildren, hasNext);
    }
    // A name ends at its first zero unit, as a zero-terminated name does; a
    // stored name that holds one is refused.
    static std::uint16_t EncodeName(const DirNode& n, std::vector<std::uint8_t>& out);
    static bool DecodeName(Bytes data, DirNode& n);
    static bool IsHead(const DirNode& n) { return n.isListHead != 0; }
    static DirNode RootHead();
};

// Traced trees: 42-byte records, names as n bytes followed by n zero bytes.
struct TracedNodeSection {
    using Node = TracedNode;
    static constexpr std::size_t RecordSize = TracedNodeRecordSize;
    static void Encode(const TracedNode& n, bool hasChildren, bool hasNext, std::uint8_t* out);
    static TracedNode Decode(const std::uint8_t* in, bool* hasChildren, bool* hasNext) {
        return DecodeTracedNode(in, hasChildren, hasNext);
    }
    // A name ends at its first zero byte; stored names whose first half holds
    // a zero or whose second half does not are refused.
    static std::uint16_t EncodeName(const TracedNode& n, std::vector<std::uint8_t>& out);
    static bool DecodeName(Bytes data, TracedNode& n);
    static bool IsHead(const TracedNode& n) { return n.marker != 0; }
    static TracedNode RootHead();
};

// Writes the section of `root`. A root without children is written with its
// head alone, so that a reader always finds a list. False when a write failed.
template <class Section>
bool WriteTreeSection(ScanOutput& out, const typename Section::Node& root) {
    using Node = typename Section::Node;
    std::uint8_t record[Section::RecordSize];
    std::vector<std::uint8_t> name;
    auto writeNode = [&](const Node& n, bool hasChildren, bool hasNext) {
        Section::Encode(n, hasChildren, hasNext, record);
        name.clear();
        std::uint16_t units = Section::EncodeName(n, name);
        const std::uint8_t length[2] = {static_cast<std::uint8_t>(units),
                                        static_cast<std::uint8_t>(units >> 8)};
        return out.Put(record, sizeof record) && out.Put(length, 2) &&
               out.Put(name.data(), name.size());
    };
    auto writeList = [&](const Node& parent) {
        const auto& kids = parent.children;
        for (std::size_t i = 0; i < kids.size(); ++i)
            if (!writeNode(kids[i], i > 0 && !kids[i].children.empty(), i + 1 < kids.size()))
                return false;
        return true;
    };
    if (root.children.empty())
        return writeNode(Section::RootHead(), false, false);

    struct Frame {
        const Node* node;
        std::size_t next; // the next child whose section may follow
    };
    if (!writeList(root))
        return false;
    std::vector<Frame> stack{{&root, 1}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        const auto& kids = top.node->children;
        while (top.next < kids.size() && kids[top.next].children.empty())
            ++top.next;
        if (top.next >= kids.size()) {
            stack.pop_back();
            continue;
        }
        const Node* child = &kids[top.next++];
        if (!writeList(*child))
            return false;
        stack.push_back({child, 1});
    }
    return true;
}

// Reads the section of `root` into its (empty) children. Every count and
// length is checked against what remains of the input before anything is
// allocated for it. False with `error` saying what is wrong; `root` then
// holds what was read, at most MaxSectionDepth levels deep.
template <class Section>
bool ReadTreeSection(ScanInput& in, typename Section::Node& root, std::string* error) {
    using Node = typename Section::Node;
    std::uint8_t record[Section::RecordSize];
    std::vector<std::uint8_t> name;
    struct Frame {
        Node* node;
        std::vector<bool> hasChildren; // per child, as its record says
        std::size_t next;
    };
    auto readList = [&](Frame& frame) {
        for (bool more = true; more;) {
            std::uint8_t length[2];
            if (in.Remaining() < Section::RecordSize + 2 || !in.Get(record, sizeof record) ||
                !in.Get(length, 2)) {
                *error = "the file ends inside its tree of entries";
                return false;
            }
            bool hasChildren = false;
            Node n = Section::Decode(record, &hasChildren, &more);
            std::size_t bytes = 2u * le16(Bytes(length, 2), 0);
            if (in.Remaining() < bytes) {
                *error = "a name runs past the end of the file";
                return false;
            }
            name.resize(bytes);
            if (!in.Get(name.data(), bytes)) {
                *error = "the file could not be read";
                return false;
            }
            if (!Section::DecodeName(Bytes(name), n)) {
                *error = "a name holds a zero where none belongs";
                return false;
            }
            if (frame.node->children.empty() && (!Section::IsHead(n) || hasChildren)) {
                *error = "a list of entries does not begin with its head record";
                return false;
            }
            frame.node->children.push_back(std::move(n));
            frame.hasChildren.push_back(hasChildren);
        }
        return true;
    };

    // A child is taken by address only once its parent's list is complete, so
    // the address stays valid while the stack holds it.
    std::vector<Frame> stack;
    stack.push_back({&root, {}, 1});
    if (!readList(stack.back()))
        return false;
    while (!stack.empty()) {
        Frame& top = stack.back();
        while (top.next < top.hasChildren.size() && !top.hasChildren[top.next])
            ++top.next;
        if (top.next >= top.hasChildren.size()) {
            stack.pop_back();
            continue;
        }
        Node* child = &top.node->children[top.next++];
        if (stack.size() >= MaxSectionDepth) {
            *error = "its tree of entries is nested deeper than " +
                     std::to_string(MaxSectionDepth) + " levels";
            return false;
        }
        stack.push_back({child, {}, 1});
        if (!readList(stack.back()))
            return false;
    }
    return true;
}

} // namespace qnfat
