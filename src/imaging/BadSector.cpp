/*
 * Provides the 512-byte marker written in place of unreadable sectors and a writer for the list of
 * their numbers. BadSectorList owns one FILE handle. Create opens the list and closes any earlier
 * one, Add appends and flushes one line per sector, and Close reports the first error seen by
 * either. Add never reports errors itself; they wait in firstErrno_ for Close.
 */
#include "imaging/BadSector.h"

#include <cerrno>
#include <cstring>

namespace qnfat {

const std::array<std::uint8_t, SectorBytes>& BadSectorMarker() {
    // Built once, on first use; a function-local static is initialized thread-safely.
    static const std::array<std::uint8_t, SectorBytes> marker = [] {
        std::array<std::uint8_t, SectorBytes> m{};
        static const char text[] = "**BAD SECTOR**"; // 14 bytes, then two zeros
        // 512 / 16 gives 32 copies, at offsets 0, 16, … 496. Bytes 14 and 15 of each stay zero
        // from m{}.
        for (std::size_t i = 0; i < m.size(); i += 16)
            std::memcpy(&m[i], text, 14);
        return m;
    }();
    return marker;
}

BadSectorList::~BadSectorList() {
    if (file_)
        std::fclose(file_);
}

bool BadSectorList::Create(const std::string& path, std::string* error) {
    if (file_)
        std::fclose(file_);
    path_ = path;
    firstErrno_ = 0;
    // The "e" mode flag asks glibc to open the file close-on-exec.
    file_ = std::fopen(path.c_str(), "we");
    if (!file_) {
        if (error)
            *error = "The bad-sector list " + path +
                     " could not be created: " + std::strerror(errno) +
                     ". Name another file for it.";
        return false;
    }
    return true;
}

void BadSectorList::Add(std::uint64_t sector) {
    if (!file_)
        return;
    // Flushed at once: the list must survive whatever ends the run.
    if ((std::fprintf(file_, "%llu\n", static_cast<unsigned long long>(sector)) < 0 ||
         std::fflush(file_) != 0) &&
        firstErrno_ == 0)
        firstErrno_ = errno != 0 ? errno : EIO;
}

bool BadSectorList::Close(std::string* error) {
    // Without an open file nothing is written; the result only says whether an earlier error was
    // kept.
    if (!file_)
        return firstErrno_ == 0;
    if (std::fclose(file_) != 0 && firstErrno_ == 0)
        firstErrno_ = errno != 0 ? errno : EIO;
    // Nulled so the destructor does not close it again.
    file_ = nullptr;
    if (firstErrno_ != 0) {
        if (error)
            *error = "The bad-sector list " + path_ +
                     " could not be written completely: " + std::strerror(firstErrno_);
        return false;
    }
    return true;
}

} // namespace qnfat
