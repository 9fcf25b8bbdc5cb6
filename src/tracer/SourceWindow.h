#pragma once
// Random access to the bytes of one traced file as it lies on the source, from
// its start sector up to a limit (the most it may be). Reads go through one
// cached megabyte; anything past the limit or unreadable reads as "no".
#include <cstdint>
#include <optional>
#include <span>

#include "core/AlignedBuffer.h"
#include "disk/SectorSource.h"

namespace qnfat {

class SourceWindow {
  public:
    static constexpr std::uint32_t CacheBytes = 1u << 20;
    static constexpr std::uint32_t MaxPeek = 64u << 10;

    explicit SourceWindow(SectorSource& source) : source_(source), cache_(CacheBytes + MaxPeek) {}
    // Starts a new file at `startSector`, at most `limit` bytes long. The same
    // start again (a header check, then the end rule) keeps what was read: the
    // bytes are the same, and none past the new limit is ever handed out.
    void Reset(std::uint64_t startSector, std::uint64_t limit) {
        if (startSector != start_) {
            cachedFrom_ = UINT64_MAX;
            cachedBytes_ = 0;
        }
        start_ = startSector;
        limit_ = limit;
    }
    std::uint64_t Limit() const { return limit_; }
    std::uint64_t StartSector() const { return start_; }

    // The n bytes at pos (n ≤ MaxPeek), or null when they are not all inside
    // the limit or cannot be read. Valid until the next call.
    const std::uint8_t* Peek(std::uint64_t pos, std::size_t n);
    bool Read(std::uint64_t pos, void* out, std::size_t n);

    std::optional<std::uint8_t> U8(std::uint64_t pos);
    std::optional<std::uint16_t> Le16(std::uint64_t pos);
    std::optional<std::uint32_t> Le32(std::uint64_t pos);
    std::optional<std::uint64_t> Le64(std::uint64_t pos);
    std::optional<std::uint16_t> Be16(std::uint64_t pos);
    std::optional<std::uint32_t> Be32(std::uint64_t pos);
    std::optional<std::uint64_t> Be64(std::uint64_t pos);
    bool Equals(std::uint64_t pos, std::span<const std::uint8_t> bytes);
    bool Equals(std::uint64_t pos, const char* text);

    // First occurrence of `needle` starting at or after `from` and ending
    // within the limit.
    std::optional<std::uint64_t> Find(std::uint64_t from, std::span<const std::uint8_t> needle);

  private:
    bool Load(std::uint64_t pos, std::size_t n);
    SectorSource& source_;
    AlignedBuffer cache_;
    std::uint64_t start_ = 0, limit_ = 0;
    std::uint64_t cachedFrom_ = UINT64_MAX;
    std::size_t cachedBytes_ = 0;
};

} // namespace qnfat
