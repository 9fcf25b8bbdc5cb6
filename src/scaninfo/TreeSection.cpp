/*
 * Supplies the per-node pieces that the tree section writes and reads for folder nodes and traced
 * nodes: the name bytes, the traced record with its children flag, and the head node a tree starts
 * with. Names are cut at the first NUL and at 65535 characters so their length fits the 16-bit
 * count, and each character takes two bytes. Decoding refuses a name whose bytes could not have
 * come from the matching encoder.
 */
#include "scaninfo/TreeSection.h"

#include <algorithm>
#include <span>

namespace qnfat {

namespace {
constexpr std::size_t MaxNameLength = 0xFFFF; // what the 16-bit length can say
}

std::uint16_t DirNodeSection::EncodeName(const DirNode& n, std::vector<std::uint8_t>& out) {
    // For example, the name "ab\0c" is cut to 2 units and written as 4 bytes.
    std::size_t units = std::min(std::min(n.name.find(u'\0'), n.name.size()), MaxNameLength);
    out.resize(units * 2);
    std::span<std::uint8_t> b(out);
    for (std::size_t i = 0; i < units; ++i)
        put16(b, i * 2, static_cast<std::uint16_t>(n.name[i]));
    return static_cast<std::uint16_t>(units);
}

bool DirNodeSection::DecodeName(Bytes data, DirNode& n) {
    // With an odd byte count, the division drops the last byte. A zero unit anywhere means a NUL
    // that EncodeName never writes, so the name is refused.
    n.name.resize(data.size() / 2);
    for (std::size_t i = 0; i < n.name.size(); ++i) {
        n.name[i] = static_cast<char16_t>(le16(data, i * 2));
        if (n.name[i] == 0)
            return false;
    }
    return true;
}

DirNode DirNodeSection::RootHead() {
    DirNode head;
    head.isListHead = 1;
    head.name = RootPathLabel;
    return head;
}

void TracedNodeSection::Encode(const TracedNode& n, bool hasChildren, bool hasNext,
                               std::uint8_t* out) {
    EncodeTracedNode(n, hasNext, out);
    // The section decides whether children are written (never for a list's first node).
    put32(std::span<std::uint8_t>(out, TracedNodeRecordSize), 34, hasChildren ? 1u : 0u);
}

std::uint16_t TracedNodeSection::EncodeName(const TracedNode& n, std::vector<std::uint8_t>& out) {
    std::size_t length = std::min(std::min(n.name.find('\0'), n.name.size()), MaxNameLength);
    // The narrow name fills the first half of a buffer twice its length, and the rest stays zero.
    // For example, "ab" becomes 'a', 'b', 0, 0.
    out.assign(length * 2, 0);
    std::copy_n(n.name.begin(), length, out.begin());
    return static_cast<std::uint16_t>(length);
}

bool TracedNodeSection::DecodeName(Bytes data, TracedNode& n) {
    const std::size_t half = data.size() / 2;
    auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
    n.name.assign(data.begin(), end);
    // The name is accepted only when its text runs exactly to the half and every byte after it is
    // zero, which is the layout EncodeName writes.
    return n.name.size() == half && std::all_of(data.begin() + static_cast<std::ptrdiff_t>(half),
                                                data.end(), [](std::uint8_t b) { return b == 0; });
}

TracedNode TracedNodeSection::RootHead() {
    TracedNode marker;
    marker.marker = 1;
    marker.name = RootMarkerPath;
    return marker;
}

} // namespace qnfat
