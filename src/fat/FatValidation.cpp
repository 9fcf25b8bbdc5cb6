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

namespace qnfat {

// ---- the working FAT file --------------------------------------------------

WorkingFatFile::~WorkingFatFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
}

bool WorkingFatFile::Recreate(std::string* error) {
    Invalidate();
    if (fd_ >= 0) {
        if (::ftruncate(fd_, 0) == 0) return true;
        if (error) *error = "cannot empty the working FAT " + path_ + ": " + std::strerror(errno);
        return false;
    }
    const char* dir = std::getenv("TMPDIR");
    std::string folder = (dir && *dir) ? dir : "/tmp";
    // A unique name made by mkstemp (O_EXCL, mode 0600): never a fixed name that
    // another user could plant as a link.
    std::string name = folder + "/$$$XXXXXX";
    std::vector<char> tmpl(name.begin(), name.end());
    tmpl.push_back('\0');
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        if (error) *error = "cannot create the working FAT in " + folder + ": " + std::strerror(errno);
        return false;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    fd_ = fd;
    path_ = tmpl.data();
    return true;
}

bool WorkingFatFile::WriteSectors(std::uint64_t firstSector, const std::uint8_t* data,
                                  std::size_t sectors) {
    if (fd_ < 0) return false;
    Invalidate();
    int error = 0;
    const std::size_t total = sectors * 512;
    return WriteAll(fd_, data, total, error, static_cast<std::int64_t>(firstSector * 512)) == total;
}

std::uint64_t WorkingFatFile::SizeSectors() const {
    if (fd_ < 0) return 0;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size) / 512;
}

bool WorkingFatFile::ReadSector(std::uint64_t sector, std::uint8_t* out) const {
    if (fd_ < 0) return false;
    constexpr std::uint64_t Block = 128; // sectors cached at a time
    if (cacheFirst_ == UINT64_MAX || sector < cacheFirst_ || sector >= cacheFirst_ + cacheSectors_) {
        std::uint64_t first = sector - sector % Block;
        cache_.resize(Block * 512);
        ssize_t n;
        do {
            n = ::pread(fd_, cache_.data(), cache_.size(), static_cast<off_t>(first * 512));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        cacheFirst_ = first;
        cacheSectors_ = static_cast<std::uint64_t>(n) / 512;
        if (sector >= cacheFirst_ + cacheSectors_) return false;
    }
    std::memcpy(out, cache_.data() + (sector - cacheFirst_) * 512, 512);
    return true;
}

// ---- merging ---------------------------------------------------------------

namespace {
std::uint32_t Entry(const LogicalDrive& v, const std::uint8_t* s, std::uint32_t k) {
    Bytes b(s, 512);
    return v.IsFat16() ? le16(b, k * 2) : le32(b, k * 4);
}

void SetEntry(const LogicalDrive& v, std::uint8_t* s, std::uint32_t k, std::uint32_t value) {
    std::span<std::uint8_t> b(s, 512);
    if (v.IsFat16())
        put16(b, k * 2, static_cast<std::uint16_t>(value));
    else
        put32(b, k * 4, value);
}

bool IsMark(const LogicalDrive& v, std::uint32_t x) {
    return v.IsFat16() ? (x == 0xFFF7 || x == 0xFFFF) : (x == 0x0FFFFFF7 || x == 0x0FFFFFFF);
}

// Reads `count` sectors from `first` in large reads; a failed read is retried
// sector by sector so that only the bad sectors are reported unreadable.
void ReadSectorsBatched(Session& session, std::uint64_t first, std::uint64_t count,
                        const std::function<bool(std::uint64_t, const std::uint8_t*, bool)>& each) {
    constexpr std::uint32_t Batch = 256;
    std::vector<std::uint8_t> buf(Batch * 512);
    for (std::uint64_t i = 0; i < count;) {
        auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(Batch, count - i));
        const std::vector<std::uint32_t> bad = session.ReadDriveUnits(first + i, 1, n, buf.data());
        std::size_t nextBad = 0;
        for (std::uint32_t k = 0; k < n; ++k, ++i) {
            const bool sok = nextBad == bad.size() || bad[nextBad] != k;
            if (!sok) ++nextBad;
            if (!each(i, buf.data() + k * 512, sok)) return;
        }
    }
}
} // namespace

void MergeFatSectors(const LogicalDrive& v, const std::uint8_t* a, const std::uint8_t* b,
                     std::uint8_t* m) {
    std::memset(m, 0, 512);
    const std::uint32_t E = v.EntriesPerFatSector();
    const std::uint32_t N = v.fatEntries;
    std::uint32_t k0 = 0;
    if (v.IsFat16()) {
        if (Entry(v, b, 0) == 0xFFF8 || Entry(v, a, 0) == 0xFFF8) {
            SetEntry(v, m, 0, 0xFFF8);
            k0 = 2;
        }
    } else {
        static const std::uint8_t media[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        if (std::memcmp(b, media, 8) == 0 || std::memcmp(a, media, 8) == 0) {
            std::memcpy(m, media, 8);
            k0 = 2;
        }
    }
    auto plausible = [&](std::uint32_t x) { return x > 0 && x <= N; };
    for (std::uint32_t k = k0; k < E; ++k) {
        std::uint32_t ea = Entry(v, a, k), eb = Entry(v, b, k), out;
        if (ea == eb) {
            out = eb;
        } else if (plausible(ea)) {
            // FAT1's entry wins when it continues a run of FAT1.
            bool run;
            if (k == 0)
                run = ea + 1 == Entry(v, a, 1);
            else if (k == E - 1)
                run = ea - 1 == Entry(v, a, E - 2);
            else
                run = ea - 1 == Entry(v, a, k - 1) || ea + 1 == Entry(v, a, k + 1);
            out = run ? ea : eb;
        } else if (plausible(eb)) {
            out = IsMark(v, ea) ? ea : eb;
        } else {
            out = IsMark(v, eb) ? eb : 0;
        }
        SetEntry(v, m, k, out);
    }
}

int CompareFAT_Sectors(const LogicalDrive& v, WorkingFatFile& file, std::uint64_t index,
                       const std::uint8_t* a, const std::uint8_t* b) {
    std::uint8_t m[512];
    if (std::memcmp(a, b, 512) == 0)
        std::memcpy(m, b, 512);
    else
        MergeFatSectors(v, a, b, m);
    return file.WriteSectors(index, m, 1) ? 1 : 0;
}

int LocateFatCopies(Session& session, std::uint64_t start) {
    LogicalDrive& v = *session.volumes.CurrentVolume;
    const std::uint32_t E = v.EntriesPerFatSector();
    const std::uint32_t N = v.fatEntries;
    const std::uint32_t w = v.IsFat16() ? 2 : 4;
    // The copy starts (b - 1) / E sectors before the sector where entry b - 1 of
    // a contiguous chain (holding b) was seen.
    auto search = [&](std::uint64_t from, std::uint64_t& found) {
        if (from >= v.dataStart) return false;
        bool hit = false;
        ReadSectorsBatched(session, from, v.dataStart - from,
                           [&](std::uint64_t i, const std::uint8_t* s, bool) {
                               for (std::uint32_t k = w; k + 1 < E; ++k) {
                                   std::uint32_t a = Entry(v, s, k), b = Entry(v, s, k + 1);
                                   if (a > 0 && a <= N && b > 0 && b <= N && b == a + 1) {
                                       std::uint64_t back = (b - 1) / E;
                                       if (back > from + i) continue;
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
    if (!search(start, fat1)) return 0;
    v.fat1Sector = fat1;
    auto s2 = static_cast<std::uint64_t>(static_cast<double>(fat1) + v.fatSectors +
                                         0.3 * static_cast<double>(v.fatSectors));
    std::uint64_t fat2 = 0;
    if (!search(s2, fat2)) return 0;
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

    if (v.dataStart && F && !v.fat1Sector && !v.fat2Sector && v.dataStart >= 2 * F) {
        v.fat1Sector = v.dataStart - 2 * F;
        v.fat2Sector = v.dataStart - F;
    } else {
        std::uint64_t back = 2 * F + (v.IsFat16() ? 0 : 32);
        LocateFatCopies(session, v.dataStart > back ? v.dataStart - back : 0);
    }
    if (v.fat1Sector) session.debug.Trace("FAT1 @ Sector =%llu", (unsigned long long)v.fat1Sector);
    if (v.fat2Sector) session.debug.Trace("FAT2 @ Sector =%llu", (unsigned long long)v.fat2Sector);
    if (!v.fat1Sector && !v.fat2Sector) return 1;

    ProgressThrottle throttle;
    auto report = [&](std::uint64_t i) {
        int percent = PercentOf(i + 1, F);
        if (throttle.Due(percent)) run.sink.OnProgress({Phase::FatValidation, percent, i, F});
    };
    auto writeError = [&](int which) {
        session.debug.Trace("ERROR<%d> IN ValidateFAT,can't write to file", which);
        run.sink.OnMessage({"Cannot write the working FAT file " + file.Path() +
                                ". Free space in the temporary folder and try again.",
                            Texts::Information, true});
        return 0;
    };

    if (!v.fat1Sector || !v.fat2Sector) {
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

    // Both copies: read them side by side in batches and merge sector by sector.
    constexpr std::uint32_t Batch = 256;
    std::vector<std::uint8_t> a(Batch * 512), b(Batch * 512), out(Batch * 512);
    for (std::uint64_t i = 0; i < F;) {
        auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(Batch, F - i));
        const std::vector<std::uint32_t> badA = session.ReadDriveUnits(v.fat1Sector + i, 1, n, a.data());
        const std::vector<std::uint32_t> badB = session.ReadDriveUnits(v.fat2Sector + i, 1, n, b.data());
        std::size_t nextA = 0, nextB = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            run.gate.Wait();
            report(i + k);
            std::uint8_t* sa = a.data() + k * 512;
            std::uint8_t* sb = b.data() + k * 512;
            const bool ra = nextA == badA.size() || badA[nextA] != k;
            const bool rb = nextB == badB.size() || badB[nextB] != k;
            nextA += !ra;
            nextB += !rb;
            std::uint8_t* m = out.data() + k * 512;
            if (ra && !rb)
                std::memcpy(m, sa, 512);
            else if (rb && !ra)
                std::memcpy(m, sb, 512);
            else if (std::memcmp(sa, sb, 512) == 0)
                std::memcpy(m, sb, 512);
            else
                MergeFatSectors(v, sa, sb, m);
        }
        if (!file.WriteSectors(i, out.data(), n)) return writeError(1);
        i += n;
    }
    run.sink.OnProgress({Phase::FatValidation, 100, F, F});
    return 1;
}

} // namespace qnfat
