/*
 * Gives bounded, cached access to a byte range of the source that ends at limit_, counted from
 * sector start_. Load fills one cache with whole sectors. Peek checks bounds and returns a pointer
 * into that cache. The typed readers, Equals, Read and Find all go through Peek, so a returned
 * pointer holds only until the next call that reloads.
 */
#include "tracer/SourceWindow.h"

#include <algorithm>
#include <cstring>

namespace qnfat {

bool SourceWindow::Load(std::uint64_t pos, std::size_t n) {
    // A hit needs all of [pos, pos + n) inside the cached bytes. UINT64_MAX marks an empty cache.
    if (cachedFrom_ != UINT64_MAX && pos >= cachedFrom_ && pos - cachedFrom_ + n <= cachedBytes_)
        return true;
    std::uint64_t from = pos / 512 * 512;
    // The read starts at the sector holding pos and rounds up to whole sectors. With 1000 bytes
    // left before limit_, it reads 1024; if rounding passes the cache size, one sector is dropped
    // instead.
    std::uint64_t want = std::min<std::uint64_t>(cache_.size(), limit_ - from);
    want = (want + 511) / 512 * 512;
    if (want > cache_.size())
        want -= 512;
    if (pos - from + n > want)
        return false;
    // The cache is invalidated before reading, so a failed read never pairs the old position with
    // overwritten bytes.
    cachedFrom_ = UINT64_MAX;
    if (!source_.Read(start_ + from / 512, cache_.data(), static_cast<std::uint32_t>(want)))
        return false;
    cachedFrom_ = from;
    cachedBytes_ = static_cast<std::size_t>(want);
    return true;
}

const std::uint8_t* SourceWindow::Peek(std::uint64_t pos, std::size_t n) {
    if (n > MaxPeek || pos > limit_ || limit_ - pos < n)
        return nullptr;
    if (!Load(pos, n))
        return nullptr;
    return cache_.data() + (pos - cachedFrom_);
}

bool SourceWindow::Read(std::uint64_t pos, void* out, std::size_t n) {
    auto* dst = static_cast<std::uint8_t*>(out);
    while (n > 0) {
        // Copies in MaxPeek pieces, so one Read can exceed the cache. On failure, part of out may
        // already be written.
        std::size_t part = std::min<std::size_t>(n, MaxPeek);
        const std::uint8_t* p = Peek(pos, part);
        if (!p)
            return false;
        std::memcpy(dst, p, part);
        dst += part;
        pos += part;
        n -= part;
    }
    return true;
}

std::optional<std::uint8_t> SourceWindow::U8(std::uint64_t pos) {
    const std::uint8_t* p = Peek(pos, 1);
    if (!p)
        return std::nullopt;
    return p[0];
}
std::optional<std::uint16_t> SourceWindow::Le16(std::uint64_t pos) {
    const std::uint8_t* p = Peek(pos, 2);
    if (!p)
        return std::nullopt;
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::optional<std::uint32_t> SourceWindow::Le32(std::uint64_t pos) {
    const std::uint8_t* p = Peek(pos, 4);
    if (!p)
        return std::nullopt;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::optional<std::uint64_t> SourceWindow::Le64(std::uint64_t pos) {
    // Two separate Peeks, so the eight bytes may span a reload.
    auto lo = Le32(pos), hi = Le32(pos + 4);
    if (!lo || !hi)
        return std::nullopt;
    return std::uint64_t(*hi) << 32 | *lo;
}
std::optional<std::uint16_t> SourceWindow::Be16(std::uint64_t pos) {
    const std::uint8_t* p = Peek(pos, 2);
    if (!p)
        return std::nullopt;
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::optional<std::uint32_t> SourceWindow::Be32(std::uint64_t pos) {
    const std::uint8_t* p = Peek(pos, 4);
    if (!p)
        return std::nullopt;
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}
std::optional<std::uint64_t> SourceWindow::Be64(std::uint64_t pos) {
    auto hi = Be32(pos), lo = Be32(pos + 4);
    if (!lo || !hi)
        return std::nullopt;
    return std::uint64_t(*hi) << 32 | *lo;
}

bool SourceWindow::Equals(std::uint64_t pos, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = Peek(pos, bytes.size());
    return p && std::memcmp(p, bytes.data(), bytes.size()) == 0;
}
bool SourceWindow::Equals(std::uint64_t pos, const char* text) {
    return Equals(pos, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text),
                                                     std::strlen(text)));
}

std::optional<std::uint64_t> SourceWindow::Find(std::uint64_t from,
                                                std::span<const std::uint8_t> needle) {
    const std::size_t n = needle.size();
    // Refusing a needle longer than half a chunk keeps the step len - (n - 1) positive, so the
    // scan always advances.
    if (n == 0 || n > MaxPeek / 2)
        return std::nullopt;
    // Chunks overlap by n - 1 bytes so a needle across a boundary is seen.
    const std::size_t chunk = MaxPeek;
    for (std::uint64_t pos = from; pos < limit_ && limit_ - pos >= n;) {
        std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, limit_ - pos));
        const std::uint8_t* p = Peek(pos, len);
        if (!p)
            return std::nullopt;
        const void* hit = ::memmem(p, len, needle.data(), n);
        if (hit)
            return pos + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - p);
        // A short chunk has reached limit_, so nothing is left to search.
        if (len < chunk)
            break;
        pos += len - (n - 1);
    }
    return std::nullopt;
}

} // namespace qnfat
