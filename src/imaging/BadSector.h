#pragma once
// Unreadable sectors of a copy: the marker written in their place, and the list
// of them kept beside the copy so the user knows which sectors are not real data.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qnfat {

inline constexpr std::uint32_t SectorBytes = 512;

// 32 copies of the 16 bytes "**BAD SECTOR**" and two zero bytes.
const std::array<std::uint8_t, SectorBytes>& BadSectorMarker();

// The bad-sector list: one line per sector replaced by the marker, its number in
// decimal. Written as sectors are found, so an abort or a crash keeps what was
// found so far. An empty list says every sector was read.
class BadSectorList {
  public:
    BadSectorList() = default;
    BadSectorList(const BadSectorList&) = delete;
    BadSectorList& operator=(const BadSectorList&) = delete;
    ~BadSectorList();

    // Creates (or empties) the list at `path`. False with `error` on failure.
    bool Create(const std::string& path, std::string* error);
    void Add(std::uint64_t sector);
    // Flushes and closes. False with `error` when a line could not be written.
    bool Close(std::string* error);
    const std::string& Path() const { return path_; }

  private:
    std::FILE* file_ = nullptr;
    std::string path_;
    int firstErrno_ = 0;
};

// The list that goes with an image: "IMAGE.qn3.bad".
inline std::string BadSectorListPathFor(const std::string& output) {
    return output + ".bad";
}

} // namespace qnfat
