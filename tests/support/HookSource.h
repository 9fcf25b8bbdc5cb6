// A source that calls a hook before every read and keeps where each read went:
// tests use it to see how operations read and to make things happen mid-run
// (a pause, a stop, the source cut short).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disk/SectorSource.h"

namespace qnfat::test {

class HookSource final : public SectorSource {
  public:
    explicit HookSource(SectorSource& inner) : inner_(inner) {}
    std::function<void(std::uint64_t sector)> hook;
    std::vector<std::uint64_t> reads;   // first sector of each read
    std::vector<std::uint32_t> lengths; // its byte count
    bool Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) override {
        reads.push_back(sector);
        lengths.push_back(bytes);
        if (hook)
            hook(sector);
        return inner_.Read(sector, buffer, bytes);
    }
    std::uint64_t SizeSectors() const override { return inner_.SizeSectors(); }
    std::string Describe() const override { return inner_.Describe(); }
    bool Lost() const override { return inner_.Lost(); }
    std::uint64_t LostAt() const override { return inner_.LostAt(); }

  private:
    SectorSource& inner_;
};

} // namespace qnfat::test
