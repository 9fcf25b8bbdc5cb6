#pragma once
// The traced-file tree: root → "D:\#DR" marker and one folder per category →
// its marker and one folder per extension → its marker and the traced files,
// named "<start sector>.<extension>". Every list keeps the order of creation.
#include <cstdint>
#include <string>
#include <vector>

namespace qnfat {

inline constexpr const char* RootMarkerPath = "D:\\#DR";

// How a traced file's length was found. Results saved before this was kept
// read as Unknown.
enum class TracedEnd : std::uint8_t {
    Unknown = 0,
    Found = 1,   // an end rule, a length field or a text end
    MaxSize = 2, // no end found: cut at the maximum size (or the end of the source)
};

struct TracedNode {
    std::string name;
    std::uint8_t type = 0; // 1 traced file, 2 folder, 0 marker or root
    std::uint64_t size = 0;
    std::uint64_t startSector = 0;
    std::uint8_t checked = 0;
    std::uint8_t marker = 0;
    std::uint8_t fileFlag = 0; // 1 on traced files: only these are saved
    TracedEnd end = TracedEnd::Unknown;
    std::vector<TracedNode> children;

    bool IsFile() const { return type == 1 && fileFlag == 1; }
    bool IsFolder() const { return type == 2; }
};

// Drops every node below the root and leaves a fresh, zeroed root.
void ResetTracedTree(TracedNode& root);

// Appends a traced file under its category and extension folders, making the
// folders (each with its marker first) when they are new. Returns the new node.
TracedNode& AddTracedNode(TracedNode& root, const std::string& category,
                          const std::string& extension, std::uint64_t startSector,
                          std::uint64_t size);

// Traced files in tree order (category, extension, creation).
template <typename F> void ForEachTracedFile(const TracedNode& root, F&& visit) {
    for (const TracedNode& category : root.children) {
        if (category.marker)
            continue;
        for (const TracedNode& extension : category.children) {
            if (extension.marker)
                continue;
            for (const TracedNode& file : extension.children)
                if (file.IsFile())
                    visit(category, extension, file);
        }
    }
}

std::uint64_t CountTracedFiles(const TracedNode& root);

// The 42-byte record of a node in a Ziza Ruvize scan information file. The
// start sector's low 32 bits go to offset 27 as the layout says; its high 32
// bits, which a 32-bit field cannot hold on sources of 2 TiB or more, go to the
// reserved bytes at offset 23 (zero below 2 TiB, so smaller results are
// byte-identical to the 32-bit layout). Reserved byte 5 keeps how the file's
// end was found (TracedEnd). The name pointer (offset 0) and the
// link fields (34, 38) become 1 when present, 0 when absent.
constexpr std::size_t TracedNodeRecordSize = 42;
void EncodeTracedNode(const TracedNode& node, bool hasNext, std::uint8_t out[TracedNodeRecordSize]);
// Reads the fields back (not the name, which follows the record in the file);
// hasChildren/hasNext receive the link fields.
TracedNode DecodeTracedNode(const std::uint8_t in[TracedNodeRecordSize], bool* hasChildren,
                            bool* hasNext);

} // namespace qnfat
