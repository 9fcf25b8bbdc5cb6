/*
 * Builds a lookup structure once per active list and reports which records' patterns stand in a
 * given sector. The constructor sorts record indices into groups. Inside each group it sorts them
 * into buckets stored back to back in one array. Match walks the groups, tests the bitmap bit for
 * the sector's key, and compares in full only the records of that one bucket.
 */
#include "tracer/SignatureIndex.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace qnfat {

// The index holds a reference, so the active list must outlive it and stay unchanged while Match
// runs.
SignatureIndex::SignatureIndex(const std::vector<SignatureRecord>& active) : active_(active) {
    // (offset, one-byte) → records, each list in ascending order.
    std::map<std::pair<std::uint16_t, bool>, std::vector<std::uint32_t>> byGroup;
    for (std::uint32_t i = 0; i < active.size(); ++i) {
        const SignatureRecord& r = active[i];
        // An empty pattern never matches; one past the sector cannot stand in it.
        if (r.patternLength == 0 || !r.PatternFits())
            continue;
        byGroup[{r.patternOffset, r.patternLength == 1}].push_back(i);
    }
    for (auto& [key, list] : byGroup) {
        Group g;
        g.offset = key.first;
        g.oneByte = key.second;
        std::vector<std::vector<std::uint32_t>> buckets(1u << KeyBits);
        for (std::uint32_t i : list) {
            std::uint32_t k = Key(active[i].pattern.data(), g.oneByte);
            buckets[k].push_back(i);
            g.bits[k / 64] |= std::uint64_t(1) << (k % 64);
        }
        g.bucketStart.reserve(buckets.size() + 1);
        for (const auto& b : buckets) {
            g.bucketStart.push_back(static_cast<std::uint32_t>(g.records.size()));
            g.records.insert(g.records.end(), b.begin(), b.end());
        }
        g.bucketStart.push_back(static_cast<std::uint32_t>(g.records.size()));
        groups_.push_back(std::move(g));
    }
}

void SignatureIndex::Match(const std::uint8_t* sector, std::vector<std::uint32_t>& out) const {
    out.clear();
    for (const Group& g : groups_) {
        const std::uint8_t* p = sector + g.offset;
        std::uint32_t k = Key(p, g.oneByte);
        if (!(g.bits[k / 64] >> (k % 64) & 1))
            continue;
        for (std::uint32_t j = g.bucketStart[k]; j < g.bucketStart[k + 1]; ++j) {
            const SignatureRecord& r = active_[g.records[j]];
            if (std::memcmp(p, r.pattern.data(), r.patternLength) == 0)
                out.push_back(g.records[j]);
        }
    }
    // Hits come out group by group, not in record order, so they are sorted back into list order.
    if (out.size() > 1)
        std::sort(out.begin(), out.end());
}

} // namespace qnfat
