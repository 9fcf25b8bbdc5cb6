/*
 * Builds the working FAT, a temporary file holding one FAT image in 512-byte sectors, from the
 * volume's FAT copies, and reads entries back from it. ValidateFAT first calls Recreate, then
 * places the copies from the layout or by LocateFatCopies scanning for consecutive cluster
 * numbers. It then either copies the one copy found or merges both unit by unit through
 * MergeFatSectors, writing with WriteSectors. Readers use Entry and ReadSector, which share a
 * 128-sector cache; every write, resize and recreate calls Invalidate before touching the file.
 */
#include "fat/FatValidation.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Session.h"
#include "core/Texts.h"
#include "core/WriteAll.h"
#include "fat/FatEntries.h"

namespace qnfat {

// ---- the working FAT file --------------------------------------------------

WorkingFatFile::~WorkingFatFile() {
    // Only an open file is closed and unlinked, so the temporary file does not outlive this
    // object.
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
}

bool WorkingFatFile::Recreate(std::string* error) {
    Invalidate();
    // An already open file is emptied in place rather than renamed, so path_ stays the same across
    // runs.
    if (fd_ >= 0) {
        if (::ftruncate(fd_, 0) == 0)
            return true;
        if (error)
            *error = "cannot empty the working FAT " + path_ + ": " + std::strerror(errno);
        return false;
    }
    // TMPDIR is used only when set and non-empty; otherwise /tmp.
    const char* dir = std::getenv("TMPDIR");
    std::string folder = (dir && *dir) ? dir : "/tmp";
    // A unique name made by mkstemp (O_EXCL, mode 0600): never a fixed name that
    // another user could plant as a link.
    std::string name = folder + "/$$$XXXXXX";
    // mkstemp rewrites the trailing XXXXXX in place, so it needs a writable NUL-terminated copy;
    // path_ then takes the final name.
    std::vector<char> tmpl(name.begin(), name.end());
    tmpl.push_back('\0');
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        if (error)
            *error = "cannot create the working FAT in " + folder + ": " + std::strerror(errno);
        return false;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    fd_ = fd;
    path_ = tmpl.data();
    return true;
}

bool WorkingFatFile::WriteSectors(std::uint64_t firstSector, const std::uint8_t* data,
                                  std::size_t sectors) {
    if (fd_ < 0)
        return false;
    Invalidate();
    int error = 0;
    // Sector s starts at byte s * 512; the call succeeds only when WriteAll reports every byte
    // written.
    const std::size_t total = sectors * 512;
    return WriteAll(fd_, data, total, error, static_cast<std::int64_t>(firstSector * 512)) == total;
}

bool WorkingFatFile::Resize(std::uint64_t sectors) {
    Invalidate();
    // Growing by ftruncate reads back as zero bytes, which ValidateFAT relies on for a volume
    // without a FAT: every entry then reads as free.
    return fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(sectors * 512)) == 0;
}

std::uint64_t WorkingFatFile::SizeSectors() const {
    if (fd_ < 0)
        return 0;
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return 0;
    // A partial trailing sector is not counted.
    return static_cast<std::uint64_t>(st.st_size) / 512;
}

const std::uint8_t* WorkingFatFile::Cached(std::uint64_t sector) const {
    if (fd_ < 0)
        return nullptr;
    // Loads blocks aligned to 128 sectors: sector 300 loads sectors 256 to 383. The returned
    // pointer is only good until the next call loads another block.
    constexpr std::uint64_t Block = 128; // sectors cached at a time
    if (cacheFirst_ == UINT64_MAX || sector < cacheFirst_ ||
        sector >= cacheFirst_ + cacheSectors_) {
        std::uint64_t first = sector - sector % Block;
        cache_.resize(Block * 512);
        ssize_t n;
        do {
            n = ::pread(fd_, cache_.data(), cache_.size(), static_cast<off_t>(first * 512));
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            return nullptr;
        cacheFirst_ = first;
        // A short read near the end of the file caches only the whole sectors it got, so a sector
        // past them still fails.
        cacheSectors_ = static_cast<std::uint64_t>(n) / 512;
        if (sector >= cacheFirst_ + cacheSectors_)
            return nullptr;
    }
    return cache_.data() + (sector - cacheFirst_) * 512;
}

bool WorkingFatFile::ReadSector(std::uint64_t sector, std::uint8_t* out) const {
    const std::uint8_t* p = Cached(sector);
    if (!p)
        return false;
    std::memcpy(out, p, 512);
    return true;
}

bool WorkingFatFile::Entry(unsigned bits, std::uint32_t k, std::uint32_t& value) const {
    const std::uint64_t off = FatEntryOffset(k, bits);
    // FAT12 and FAT16 entries take two bytes, FAT32 four. For FAT12 entry 341, offset 341 + 170 =
    // 511, so the bytes come from sector 0 byte 511 and sector 1 byte 0, and the odd index takes
    // the upper 12 bits.
    const std::uint64_t width = bits == 32 ? 4 : 2;
    std::uint8_t bytes[4] = {};
    // A FAT12 entry can straddle two sectors.
    for (std::uint64_t i = 0; i < width;) {
        const std::uint8_t* p = Cached((off + i) / 512);
        // False when the sector lies past the file's end, which includes every cluster while the
        // file is empty.
        if (!p)
            return false;
        const std::uint64_t inSector = (off + i) % 512;
        const std::uint64_t n = std::min<std::uint64_t>(width - i, 512 - inSector);
        std::memcpy(bytes + i, p + inSector, n);
        i += n;
    }
    const Bytes b(bytes, 4);
    if (bits == 12)
        value = (k & 1) ? le16(b, 0) >> 4 : le16(b, 0) & 0x0FFFu;
    else
        value = bits == 16 ? le16(b, 0) : le32(b, 0) & 0x0FFFFFFFu;
    return true;
}

// ---- merging ---------------------------------------------------------------

namespace {
// Raw entry k of a merge unit (FAT32 keeps its top bits: they are compared too).
std::uint32_t Entry(unsigned bits, const std::uint8_t* s, std::uint32_t bytes, std::uint32_t k) {
    const Bytes b(s, bytes);
    return bits == 32 ? le32(b, std::size_t{k} * 4) : FatEntryAt(b, k, bits);
}

void SetEntry(unsigned bits, std::uint8_t* s, std::uint32_t bytes, std::uint32_t k,
              std::uint32_t value) {
    SetFatEntryAt(std::span<std::uint8_t>(s, bytes), k, bits, value);
}

// Only the bad mark and the highest end-of-chain value count, not every value that ends a chain.
bool IsMark(unsigned bits, std::uint32_t x) {
    return x == BadClusterMark(bits) || x == EndOfChainMark(bits);
}

// Reads `count` sectors from `first` in large reads; a failed read is retried
// sector by sector so that only the bad sectors are reported unreadable.
void ReadSectorsBatched(Session& session, std::uint64_t first, std::uint64_t count,
                        const std::function<bool(std::uint64_t, const std::uint8_t*, bool)>& each) {
    // The callback gets the sector's index relative to `first`, its bytes and whether it was read;
    // returning false ends the whole read.
    constexpr std::uint32_t Batch = 256;
    std::vector<std::uint8_t> buf(Batch * 512);
    for (std::uint64_t i = 0; i < count;) {
        auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(Batch, count - i));
        const std::vector<std::uint32_t> bad = session.ReadDriveUnits(first + i, 1, n, buf.data());
        std::size_t nextBad = 0;
        for (std::uint32_t k = 0; k < n; ++k, ++i) {
            // The bad indexes are walked with a single cursor, so they must come in ascending
            // order.
            const bool sok = nextBad == bad.size() || bad[nextBad] != k;
            if (!sok)
                ++nextBad;
            if (!each(i, buf.data() + k * 512, sok))
                return;
        }
    }
}
} // namespace

void MergeFatSectors(const LogicalDrive& v, const std::uint8_t* a, const std::uint8_t* b,
                     std::uint8_t* m, std::uint32_t sectors) {
    const std::uint32_t bytes = sectors * 512;
    std::memset(m, 0, bytes);
    const unsigned bits = v.EntryBits();
    // Entries in one unit: 1536 * 8 / 12 = 1024 for a three-sector FAT12 unit, 256 for a FAT16
    // sector, 128 for a FAT32 one.
    const std::uint32_t E = bytes * 8 / bits;
    const std::uint32_t N = v.fatEntries;
    std::uint32_t k0 = 0;
    if (bits == 16) {
        // When either copy's unit starts with the media entry, entries 0 and 1 are not compared.
        if (Entry(bits, b, bytes, 0) == 0xFFF8 || Entry(bits, a, bytes, 0) == 0xFFF8) {
            SetEntry(bits, m, bytes, 0, 0xFFF8);
            k0 = 2;
        }
    } else if (bits == 32) {
        static const std::uint8_t media[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        if (std::memcmp(b, media, 8) == 0 || std::memcmp(a, media, 8) == 0) {
            std::memcpy(m, media, 8);
            k0 = 2;
        }
    }
    // A plausible value is a cluster number between 1 and the FAT's entry count.
    auto plausible = [&](std::uint32_t x) { return x > 0 && x <= N; };
    auto entryA = [&](std::uint32_t k) { return Entry(bits, a, bytes, k); };
    for (std::uint32_t k = k0; k < E; ++k) {
        std::uint32_t ea = entryA(k), eb = Entry(bits, b, bytes, k), out;
        // Equal entries are kept. Otherwise a plausible FAT1 value wins only when it continues a
        // run with a neighbouring FAT1 entry (with 40, 41, 42 at k - 1, k, k + 1, the 41 wins over
        // FAT2's 0). A plausible FAT2 value wins unless FAT1 holds a mark. With neither plausible,
        // FAT2's mark is kept, else 0.
        if (ea == eb) {
            out = eb;
        } else if (plausible(ea)) {
            // FAT1's entry wins when it continues a run of FAT1.
            bool run;
            if (k == 0)
                run = ea + 1 == entryA(1);
            else if (k == E - 1)
                run = ea - 1 == entryA(E - 2);
            else
                run = ea - 1 == entryA(k - 1) || ea + 1 == entryA(k + 1);
            out = run ? ea : eb;
        } else if (plausible(eb)) {
            out = IsMark(bits, ea) ? ea : eb;
        } else {
            out = IsMark(bits, eb) ? eb : 0;
        }
        SetEntry(bits, m, bytes, k, out);
    }
}

int CompareFAT_Sectors(const LogicalDrive& v, WorkingFatFile& file, std::uint64_t index,
                       const std::uint8_t* a, const std::uint8_t* b) {
    // Compares a whole merge unit, one sector or three for FAT12, writes it at sector `index` of
    // the working FAT, and returns 1 when the write succeeded.
    const std::uint32_t unit = FatMergeUnitSectors(v.EntryBits());
    std::vector<std::uint8_t> m(std::size_t{unit} * 512);
    if (std::memcmp(a, b, m.size()) == 0)
        std::memcpy(m.data(), b, m.size());
    else
        MergeFatSectors(v, a, b, m.data(), unit);
    return file.WriteSectors(index, m.data(), unit) ? 1 : 0;
}

int LocateFatCopies(Session& session, std::uint64_t start) {
    LogicalDrive& v = *session.volumes.CurrentVolume;
    const unsigned bits = v.EntryBits();
    // A FAT12 FAT is a few sectors right behind the boot sector; it is never lost.
    if (bits == 12)
        return 0;
    // Entries per sector: 256 for FAT16, 128 for FAT32. Each sector is scanned from entry w on.
    const std::uint32_t E = 512 * 8 / bits;
    const std::uint32_t N = v.fatEntries;
    const std::uint32_t w = bits / 8;
    // The copy starts (b - 1) / E sectors before the sector where entry b - 1 of
    // a contiguous chain (holding b) was seen.
    auto search = [&](std::uint64_t from, std::uint64_t& found) {
        if (from >= v.dataStart)
            return false;
        bool hit = false;
        ReadSectorsBatched(
            session, from, v.dataStart - from, [&](std::uint64_t i, const std::uint8_t* s, bool) {
                for (std::uint32_t k = w; k + 1 < E; ++k) {
                    std::uint32_t a = Entry(bits, s, 512, k), b = Entry(bits, s, 512, k + 1);
                    if (a > 0 && a <= N && b > 0 && b <= N && b == a + 1) {
                        // Found in sector 5000 with b = 600 on FAT16: back = 599 / 256 = 2, so the
                        // copy starts at sector 4998. A sector fewer than `back` sectors from
                        // sector 0 cannot hold such a copy, so its pair is skipped.
                        std::uint64_t back = (b - 1) / E;
                        if (back > from + i)
                            continue;
                        found = from + i - back;
                        hit = true;
                        return false;
                    }
                }
                return true;
            });
        return hit;
    };
    std::uint64_t fat1 = 0;
    if (!search(start, fat1))
        return 0;
    // FAT1 is kept even when FAT2 is not found afterwards; only finding both returns 1.
    v.fat1Sector = fat1;
    // The second search starts 30% of a FAT past the first copy's end, so no entry of the first
    // copy is found again: fat1 = 100 with 1000 FAT sectors starts it at sector 1400.
    auto s2 = static_cast<std::uint64_t>(static_cast<double>(fat1) + v.fatSectors +
                                         0.3 * static_cast<double>(v.fatSectors));
    std::uint64_t fat2 = 0;
    if (!search(s2, fat2))
        return 0;
    v.fat2Sector = fat2;
    return 1;
}

int ValidateFAT(Session& session, RunContext& run) {
    WorkingFatFile& file = session.workingFat;
    std::string error;
    if (!file.Recreate(&error)) {
        session.debug.Trace("ERROR IN VaidateFAT,can't open file (%s)", error.c_str());
        run.sink.OnMessage({"Cannot create the working FAT file: " + error +
                                ". Set TMPDIR to a writable folder and try again.",
                            Texts::Information, true});
        return 0;
    }
    run.sink.OnProgress({Phase::FatValidation, 0, 0, 0});
    LogicalDrive& v = *session.volumes.CurrentVolume;
    const std::uint64_t F = v.fatSectors;

    // A file system known only from its folders has no FAT left: all entries
    // free, so every file is read as a deleted one is.
    if (v.noFat)
        return file.Resize(F) ? 1 : 0;
    const std::uint64_t copies = std::max<std::uint8_t>(v.fatCount, 1);
    // With 2 copies of 1000 sectors and data at sector 2080, FAT1 lies at 80 and FAT2 at 1080.
    if (v.dataStart && F && !v.fat1Sector && !v.fat2Sector && v.dataStart >= copies * F) {
        // The copies lie right before the data area (fixed root: the root folder).
        v.fat1Sector = v.dataStart - copies * F;
        v.fat2Sector = copies >= 2 ? v.fat1Sector + F : 0;
    } else {
        // Otherwise the search starts 2F sectors before the data area, 32 more when the root is
        // not fixed: 2032 before it for F = 1000.
        std::uint64_t back = 2 * F + (v.HasFixedRoot() ? 0 : 32);
        LocateFatCopies(session, v.dataStart > back ? v.dataStart - back : 0);
    }
    if (v.fat1Sector)
        session.debug.Trace("FAT1 @ Sector =%llu", (unsigned long long)v.fat1Sector);
    if (v.fat2Sector)
        session.debug.Trace("FAT2 @ Sector =%llu", (unsigned long long)v.fat2Sector);
    // With no copy found the working FAT stays empty, and Entry fails for every cluster.
    if (!v.fat1Sector && !v.fat2Sector)
        return 1;

    ProgressThrottle throttle;
    auto report = [&](std::uint64_t i) {
        // Throttled, so progress is sent only when the percentage is due, not for each sector.
        int percent = PercentOf(i + 1, F);
        if (throttle.Due(percent))
            run.sink.OnProgress({Phase::FatValidation, percent, i, F});
    };
    auto writeError = [&](int which) {
        session.debug.Trace("ERROR<%d> IN ValidateFAT,can't write to file", which);
        run.sink.OnMessage({"Cannot write the working FAT file " + file.Path() +
                                ". Free space in the temporary folder and try again.",
                            Texts::Information, true});
        return 0;
    };

    if (!v.fat1Sector || !v.fat2Sector) {
        // A single copy is copied sector by sector to the same index. The readability flag is
        // ignored: a sector is written as ReadDriveUnits left it.
        std::uint64_t from = v.fat2Sector ? v.fat2Sector : v.fat1Sector;
        bool ok = true;
        ReadSectorsBatched(session, from, F, [&](std::uint64_t i, const std::uint8_t* s, bool) {
            run.gate.Wait();
            report(i);
            ok = file.WriteSectors(i, s, 1);
            return ok;
        });
        return ok ? 1 : writeError(1);
    }

    // Both copies: read them side by side in batches and merge them unit by unit
    // (a sector, or three for FAT12, whose entries may straddle sectors).
    const std::uint32_t unit = FatMergeUnitSectors(v.EntryBits());
    const std::uint32_t batch = 255; // a multiple of every unit
    const std::size_t unitBytes = std::size_t{unit} * 512;
    std::vector<std::uint8_t> a(batch * 512), b(batch * 512), out(batch * 512);
    for (std::uint64_t i = 0; i < F;) {
        auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(batch, F - i));
        // The last unit may be cut by the FAT's end: zeros complete it.
        const std::uint32_t padded = (n + unit - 1) / unit * unit;
        // Zeroed first, so the padding sectors compare equal in both copies and merge to zeros.
        std::fill(a.begin(), a.end(), 0);
        std::fill(b.begin(), b.end(), 0);
        const std::vector<std::uint32_t> badA =
            session.ReadDriveUnits(v.fat1Sector + i, 1, n, a.data());
        const std::vector<std::uint32_t> badB =
            session.ReadDriveUnits(v.fat2Sector + i, 1, n, b.data());
        auto readable = [](const std::vector<std::uint32_t>& bad, std::uint32_t first,
                           std::uint32_t count) {
            auto it = std::lower_bound(bad.begin(), bad.end(), first);
            // True when no bad index falls in [first, first + count). For FAT12 one bad sector
            // makes the whole three-sector unit unreadable in that copy.
            return it == bad.end() || *it >= first + count;
        };
        for (std::uint32_t k = 0; k < padded; k += unit) {
            run.gate.Wait();
            report(i + k);
            const std::uint8_t* sa = a.data() + std::size_t{k} * 512;
            const std::uint8_t* sb = b.data() + std::size_t{k} * 512;
            const bool ra = readable(badA, k, unit);
            const bool rb = readable(badB, k, unit);
            std::uint8_t* m = out.data() + std::size_t{k} * 512;
            // A copy readable where the other is not wins outright. When both copies are readable,
            // or neither is, identical units take FAT2's bytes and differing ones are merged entry
            // by entry.
            if (ra && !rb)
                std::memcpy(m, sa, unitBytes);
            else if (rb && !ra)
                std::memcpy(m, sb, unitBytes);
            else if (std::memcmp(sa, sb, unitBytes) == 0)
                std::memcpy(m, sb, unitBytes);
            else
                MergeFatSectors(v, sa, sb, m, unit);
        }
        // Only n sectors are written, so the padding never reaches the file.
        if (!file.WriteSectors(i, out.data(), n))
            return writeError(1);
        i += n;
    }
    run.sink.OnProgress({Phase::FatValidation, 100, F, F});
    return 1;
}

} // namespace qnfat
