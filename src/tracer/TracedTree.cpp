/*
 * Builds the traced-file tree and converts its nodes to and from fixed 42-byte records.
 * AddTracedNode adds the root marker on first use, then finds or makes the category and extension
 * folders, each opening with a marker that holds its full path, and appends a file node.
 * EncodeTracedNode and DecodeTracedNode store each node's fields at fixed offsets, keeping the
 * name and the links only as presence flags.
 */
#include "tracer/TracedTree.h"

#include <cstring>
#include <span>

#include "core/Bytes.h"

namespace qnfat {

namespace {
TracedNode Marker(std::string name) {
    TracedNode m;
    m.name = std::move(name);
    m.marker = 1;
    return m;
}

// A match needs a non-marker folder with exactly the same name; the search runs from the end of
// the list.
TracedNode& FindOrAddFolder(TracedNode& parent, const std::string& name,
                            const std::string& markerPath) {
    // New folders go to the end, so the most recent one is the likeliest hit.
    for (auto it = parent.children.rbegin(); it != parent.children.rend(); ++it)
        if (!it->marker && it->type == 2 && it->name == name)
            return *it;
    TracedNode folder;
    folder.name = name;
    folder.type = 2;
    // The marker holds the folder's full path, such as "D:\#DR\Cat" for a category and
    // "D:\#DR\Cat\ext" for one of its extensions.
    folder.children.push_back(Marker(markerPath));
    parent.children.push_back(std::move(folder));
    // The returned reference lasts only until parent.children grows again, since the vector may
    // reallocate.
    return parent.children.back();
}
} // namespace

void ResetTracedTree(TracedNode& root) {
    root = TracedNode{};
}

TracedNode& AddTracedNode(TracedNode& root, const std::string& category,
                          const std::string& extension, std::uint64_t startSector,
                          std::uint64_t size) {
    // Only the first file after a reset adds the root marker, so the marker stays first.
    if (root.children.empty())
        root.children.push_back(Marker(RootMarkerPath));
    std::string categoryMarker = std::string(RootMarkerPath) + "\\" + category;
    TracedNode& cat = FindOrAddFolder(root, category, categoryMarker);
    TracedNode& ext = FindOrAddFolder(cat, extension, categoryMarker + "\\" + extension);
    TracedNode file;
    file.type = 1;
    file.fileFlag = 1;
    file.startSector = startSector;
    file.size = size;
    // Start sector 123456 with extension "jpg" gives the name "123456.jpg".
    file.name = std::to_string(startSector) + "." + extension;
    ext.children.push_back(std::move(file));
    return ext.children.back();
}

// Counts only what ForEachTracedFile visits: file nodes under a category and an extension.
std::uint64_t CountTracedFiles(const TracedNode& root) {
    std::uint64_t n = 0;
    ForEachTracedFile(root, [&](const TracedNode&, const TracedNode&, const TracedNode&) { ++n; });
    return n;
}

void EncodeTracedNode(const TracedNode& node, bool hasNext,
                      std::uint8_t out[TracedNodeRecordSize]) {
    std::memset(out, 0, TracedNodeRecordSize);
    std::span<std::uint8_t> b(out, TracedNodeRecordSize);
    put32(b, 0, node.name.empty() ? 0u : 1u);
    out[4] = node.type;
    out[5] = static_cast<std::uint8_t>(node.end);
    // The 64-bit size is written as two 32-bit halves, low at 15 and high at 19, and
    // DecodeTracedNode reads them back as one 64-bit value at 15.
    put32(b, 15, static_cast<std::uint32_t>(node.size));
    put32(b, 19, static_cast<std::uint32_t>(node.size >> 32));
    // The start sector is written high half first, at 23, then low half at 27, which is the
    // reverse of the size's order.
    put32(b, 23, static_cast<std::uint32_t>(node.startSector >> 32));
    put32(b, 27, static_cast<std::uint32_t>(node.startSector));
    out[31] = node.checked;
    out[32] = node.marker;
    out[33] = node.fileFlag;
    put32(b, 34, node.children.empty() ? 0u : 1u);
    put32(b, 38, hasNext ? 1u : 0u);
}

TracedNode DecodeTracedNode(const std::uint8_t in[TracedNodeRecordSize], bool* hasChildren,
                            bool* hasNext) {
    // The name is not in the record and is left empty here.
    Bytes b(in, TracedNodeRecordSize);
    TracedNode n;
    n.type = in[4];
    // A byte above MaxSize reads as Unknown.
    n.end = in[5] <= static_cast<std::uint8_t>(TracedEnd::MaxSize) ? static_cast<TracedEnd>(in[5])
                                                                   : TracedEnd::Unknown;
    n.size = le64(b, 15);
    n.startSector = (std::uint64_t(le32(b, 23)) << 32) | le32(b, 27);
    n.checked = in[31];
    n.marker = in[32];
    n.fileFlag = in[33];
    if (hasChildren)
        *hasChildren = le32(b, 34) != 0;
    if (hasNext)
        *hasNext = le32(b, 38) != 0;
    return n;
}

} // namespace qnfat
