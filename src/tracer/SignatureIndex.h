#pragma once
// The active records indexed for the per-sector test. Records are grouped by
// pattern offset; inside a group a small bitmap over a hash of the first two
// pattern bytes rejects most sectors with one load, and the few candidates it
// lets through are compared in full. The cost per sector grows with the number
// of distinct offsets (a handful), not with the number of active records.
#include <cstdint>
#include <vector>

#include "tracer/Signature.h"

namespace qnfat {

class SignatureIndex {
  public:
    explicit SignatureIndex(const std::vector<SignatureRecord>& active);
    // Indices (into the active list, ascending, so in list order) of the records
    // whose pattern stands in this 512-byte sector. `out` is cleared first.
    void Match(const std::uint8_t* sector, std::vector<std::uint32_t>& out) const;
    std::size_t Groups() const { return groups_.size(); }

  private:
    static constexpr std::uint32_t KeyBits = 12;
    struct Group {
        std::uint16_t offset = 0;
        bool oneByte = false; // patterns of one byte: keyed by that byte alone
        std::uint64_t bits[(1u << KeyBits) / 64] = {};
        std::vector<std::uint32_t> bucketStart; // (1 << KeyBits) + 1 entries
        std::vector<std::uint32_t> records;
    };
    static std::uint32_t Key(const std::uint8_t* p, bool oneByte) {
        return oneByte ? p[0] : ((std::uint32_t(p[0]) << 4) ^ p[1]);
    }
    const std::vector<SignatureRecord>& active_;
    std::vector<Group> groups_;
};

} // namespace qnfat
