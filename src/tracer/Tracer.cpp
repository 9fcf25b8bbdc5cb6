/*
 * Scans every sector of the source for signatures and adds a traced file to the session's tree for
 * each accepted hit. RunTracer empties the tree and calls TraceSectors. TraceSectors reads the
 * source in batches, passing over holes of sparse images when a zero sector matches nothing, and
 * feeds each sector to a Scanner. The Scanner matches the sector against the signature index and
 * resolves compound-document and container hits to a specific record. It then calls AddTracedFile,
 * which sizes the file with TracedLength, may check the header and may search an end rule, all
 * through one shared SourceWindow. Plain-text runs become files only when they start outside any
 * file whose end was found.
 */
#include "tracer/Tracer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/AlignedBuffer.h"
#include "core/Bytes.h"
#include "core/Session.h"
#include "core/Texts.h"
#include "tracer/FileEnd.h"
#include "tracer/FileSubtype.h"
#include "tracer/SignatureIndex.h"

namespace qnfat {

namespace {
bool IsOfficeExtension(const std::string& e) {
    return e == "doc" || e == "xls" || e == "ppt";
}

// Needs a pattern of at least four bytes that begins with the four bytes below, and either an
// Office extension or the compound kind.
bool CompoundDocumentRecord(const SignatureRecord& r) {
    return r.patternLength >= 4 && std::memcmp(r.pattern.data(), "\xD0\xCF\x11\xE0", 4) == 0 &&
           (IsOfficeExtension(r.extension) || r.kind == KindCompoundDocument);
}
} // namespace

std::uint64_t TracedLength(Session& session, std::uint64_t sector, const SignatureRecord& record) {
    std::uint64_t length;
    // Compound documents take their length from the 32-bit field at offset 44 of their first
    // sector: a value of 3 gives 3 × 65,536 + 512 = 197,120 bytes. A failed read leaves zeros,
    // which gives 512.
    if (IsOfficeExtension(record.extension) || record.kind == KindCompoundDocument) {
        std::uint8_t buf[512] = {};
        if (!session.ReadDrive(sector, buf, 512))
            std::memset(buf, 0, sizeof buf);
        length = std::uint64_t(le32(Bytes(buf, 512), 44)) * 65536 + 512;
    } else {
        // Other records get their maximum size: 20 MiB gives 20,971,520 bytes.
        length = std::uint64_t(record.maxSizeMiB) << 20;
    }
    const std::uint64_t count = session.DriveSizeSectors;
    // room is the number of bytes from this sector to the end of the source, and 0 at or past the
    // end. With 1,000 sectors, sector 990 has 5,120 bytes of room.
    const std::uint64_t room = sector < count ? (count - sector) * 512 : 0;
    return std::min(length, room);
}

TracedAdd AddTracedFile(Session& session, std::uint64_t sector, const SignatureRecord& record,
                        const TraceOptions& options, SourceWindow& window) {
    TracedAdd added;
    // For compound documents this reads the header sector a second time.
    std::uint64_t length = TracedLength(session, sector, record);
    const bool compound =
        IsOfficeExtension(record.extension) || record.kind == KindCompoundDocument;
    const std::uint64_t count = session.DriveSizeSectors;
    const std::uint64_t room = sector < count ? (count - sector) * 512 : 0;
    if (record.headerCheck != HeaderCheck::None) {
        // The window reaches at least HeaderCheckBytes, kept within the source, so a short length
        // still lets the check read. A refused header returns with added false and no node.
        window.Reset(sector, std::min(room, std::max<std::uint64_t>(length, HeaderCheckBytes)));
        // The check is told where the pattern ends: the pattern's offset plus its length.
        if (!HeaderPlausible(record.headerCheck, window,
                             std::uint32_t(record.patternOffset) + record.patternLength))
            return added;
    }
    // The compound-document rule reads its length from the header.
    bool endFound = compound;
    // Without trimming or without an end rule, the length stays the one from TracedLength.
    if (options.trim && record.endRule != EndRule::None) {
        std::uint64_t limit = length;
        // For Cfb the search may run past the header length. When the 16-bit field at 0x1E is 12,
        // the limit becomes the field at 44 times 4 MiB plus 4,096, capped at room; a value of 2
        // gives 8,392,704 bytes.
        if (record.endRule == EndRule::Cfb) {
            // 4096-byte sectors: each FAT sector covers 1024 sectors of 4 KiB, more
            // than the 512-byte rule above allows for.
            std::uint8_t buf[512] = {};
            if (session.ReadDrive(sector, buf, 512) && le16(Bytes(buf, 512), 0x1E) == 12)
                limit = std::min((std::uint64_t(le32(Bytes(buf, 512), 44)) << 22) + 4096, room);
        }
        // With no room there is nothing to search.
        if (limit > 0) {
            // Resetting to the same start keeps what the header check already cached.
            window.Reset(sector, limit);
            // The search ends early when a stop is requested. If no end is found, length and
            // endFound stay as they were.
            auto keepGoing = [&] { return !session.run.stop.Requested(); };
            if (auto end = FindFileEnd(record.endRule, window, keepGoing)) {
                length = *end;
                endFound = true;
            }
        }
    }
    TracedNode& node =
        AddTracedNode(session.TracedTreeRoot, record.category, record.extension, sector, length);
    node.end = endFound ? TracedEnd::Found : TracedEnd::MaxSize;
    added.added = true;
    added.length = length;
    added.endFound = endFound;
    return added;
}

namespace {
// Holds the per-scan state: the signature list and its index, one SourceWindow shared by every
// add, and the plain-text tracking below.
struct Scanner {
    Session& session;
    RunContext& run;
    const TraceOptions& options;
    TraceResult& result;
    const std::vector<SignatureRecord>& list;
    SignatureIndex index;
    SourceWindow window;
    std::vector<std::uint32_t> matches;
    // Plain text: the active text record, whether the sector before was text,
    // and the end of the last file whose end was found (a text run that begins
    // inside a traced file is that file's content, not a file of its own).
    std::optional<std::size_t> text;
    bool previousText = false;
    std::uint64_t coveredUntil = 0;

    Scanner(Session& s, RunContext& r, const TraceOptions& o, TraceResult& res)
        : session(s), run(r), options(o), result(res), list(s.SignatureList), index(list),
          window(s.Source()) {
        // Text runs use the first KindText record in the list; if there is none, text runs are not
        // traced.
        for (std::size_t i = 0; i < list.size() && !text; ++i)
            if (list[i].kind == KindText)
                text = i;
    }

    // False when the traced-file limit is reached. `added` tells whether the
    // header passed its check.
    bool Add(std::uint64_t sector, const SignatureRecord& record, bool* added = nullptr) {
        // The limit is checked before each add; false stops the scan with limitReached set.
        if (result.tracedFiles >= options.maxTracedFiles) {
            result.limitReached = true;
            return false;
        }
        TracedAdd a = AddTracedFile(session, sector, record, options, window);
        if (added)
            *added = a.added;
        // A refused header is counted but does not stop the scan.
        if (!a.added) {
            ++result.refusedHeaders;
            return true;
        }
        ++result.tracedFiles;
        // Only files whose end was found cover sectors, rounded up: a file at sector 100 with
        // 1,000 bytes covers up to sector 102.
        if (a.endFound)
            coveredUntil = std::max(coveredUntil, sector + (a.length + 511) / 512);
        else
            ++result.maxSizeFiles;
        return true;
    }

    std::optional<std::size_t> ResolveContainer(std::uint64_t sector,
                                                const SignatureRecord& matched) {
        const std::uint64_t count = session.DriveSizeSectors;
        const std::uint64_t room = (count - sector) * 512;
        // The window spans the record's maximum size but at least 1 MiB, kept within room, so a
        // maximum of 0 still gets 1 MiB.
        window.Reset(sector,
                     std::min(room, std::max<std::uint64_t>(std::uint64_t(matched.maxSizeMiB) << 20,
                                                            1u << 20)));
        std::string subtype = ContainerSubtype(matched.kind, window);
        // With no subtype, this match adds nothing.
        if (subtype.empty())
            return std::nullopt;
        // The most specific active type; a container whose own type is not
        // chosen falls back to the family's plain type (a docx is a zip).
        if (auto r = FirstRecord(list, matched.kind, subtype))
            return r;
        return FirstRecord(list, matched.kind, ContainerGenericExtension(matched.kind));
    }

    // Tests one sector; false when the scan must stop.
    bool Test(std::uint64_t sector, const std::uint8_t* data) {
        // matches receives, for every record whose pattern fits this sector, that record's index
        // into list.
        index.Match(data, matches);
        bool traced = false;
        // Records of one kind share a pattern and resolve to the same type:
        // one resolution per kind and sector.
        std::uint32_t resolved = 0;
        for (std::uint32_t i : matches) {
            const SignatureRecord& record = list[i];
            std::optional<std::size_t> target;
            // One bit per kind, taken modulo 32, marks the kinds already resolved at this sector.
            const std::uint32_t kindBit = 1u << (record.kind & 31);
            if (CompoundDocumentRecord(record)) {
                if (resolved & kindBit)
                    continue;
                resolved |= kindBit;
                target = ResolveOfficeSubtype(session, sector);
            } else if (record.kind >= KindZipContainer && record.kind <= KindPeContainer) {
                if (resolved & kindBit)
                    continue;
                resolved |= kindBit;
                target = ResolveContainer(sector, record);
            } else {
                bool added = false;
                // Plain records are each added directly, so several of them can trace a file at
                // the same sector.
                if (!Add(sector, record, &added))
                    return false;
                traced |= added;
                continue;
            }
            if (target) {
                bool added = false;
                if (!Add(sector, list[*target], &added))
                    return false;
                traced |= added;
                // Once a resolved type is added, the rest of this sector's matches are skipped.
                if (added)
                    break;
            }
        }
        if (text) {
            // previousText is updated on every sector, so only the first sector of a text run can
            // start a file.
            const bool isText = fileend::TextSector(data);
            // A text run is also skipped when any file was traced at this sector or when the
            // sector lies inside a file whose end was found.
            const bool start = isText && !previousText && !traced && sector >= coveredUntil;
            previousText = isText;
            if (start)
                return Add(sector, list[*text]);
        }
        return true;
    }
};
} // namespace

TraceResult TraceSectors(Session& session, RunContext& run, const TraceOptions& options) {
    TraceResult result;
    const std::uint64_t count = session.DriveSizeSectors;
    result.scanSectorCount = count;
    // An empty or missing source returns with nothing tested.
    if (count == 0 || !session.HasSource())
        return result;
    Scanner scanner(session, run, options, result);

    // A blocksPerRead of 0 counts as 1.
    const std::uint64_t batchSectors =
        std::uint64_t(TraceBlockSectors) * std::max<std::uint32_t>(1, options.blocksPerRead);
    AlignedBuffer buffer(static_cast<std::size_t>(batchSectors) * 512);
    ProgressThrottle throttle;
    // Holes of a sparse image read as zeros: when no active type matches a zero
    // sector, whole batches inside a hole are passed over unread.
    std::vector<std::uint32_t> zeroMatches;
    {
        // A zero sector stands for the contents of a hole.
        const std::array<std::uint8_t, 512> zero{};
        scanner.index.Match(zero.data(), zeroMatches);
    }
    const bool skipHoles = zeroMatches.empty();
    for (std::uint64_t batch = 0; batch < count; batch += batchSectors) {
        const std::uint64_t inBatch = std::min(batchSectors, count - batch);
        std::uint8_t* data = buffer.data();
        if (skipHoles) {
            const std::uint64_t next = session.Source().NextDataSector(batch);
            // Only whole batches are skipped. With 2,048-sector batches, batch 0 and the next data
            // at 5,000, skip is 4,096; batch becomes 2,048, and the loop's step takes it to 4,096,
            // where the batch holding sector 5,000 is read.
            if (next > batch && next - batch >= batchSectors) {
                const std::uint64_t skip = (next - batch) / batchSectors * batchSectors;
                // Skipped sectors count as tested, but never past the end of the source.
                result.sectorsTested += std::min(skip, count - batch);
                batch += skip - batchSectors;
                scanner.previousText = false; // a hole reads as zeros: no text
                if (!run.Checkpoint()) {
                    result.aborted = true;
                    return result;
                }
                const std::uint64_t reached = std::min(batch + batchSectors, count);
                if (throttle.Due(PercentOf(reached, count)))
                    run.sink.OnProgress(
                        {Phase::Tracing, PercentOf(reached, count), reached, count, {}});
                continue;
            }
        }
        // One bad sector costs only its own 512 bytes, tested as zeros.
        result.unreadableSectors +=
            session.ReadDriveUnits(batch, 1, static_cast<std::uint32_t>(inBatch), data).size();
        // A lost source ends the scan with an error message; result.aborted stays false.
        if (session.Source().Lost()) {
            result.error = SourceLostText(session.Source());
            run.sink.OnMessage({result.error, Texts::AppCaption, true});
            return result;
        }
        // Stop requests are checked once per block.
        for (std::uint64_t b = 0; b < inBatch; b += TraceBlockSectors) {
            if (!run.Checkpoint()) {
                result.aborted = true;
                return result;
            }
            const std::uint64_t block = batch + b;
            if (session.debug.Enabled())
                session.debug.Trace("\rReading Sector %llu of %llu",
                                    static_cast<unsigned long long>(block),
                                    static_cast<unsigned long long>(count));
            int percent = PercentOf(block, count);
            if (throttle.Due(percent))
                run.sink.OnProgress({Phase::Tracing, percent, block, count, {}});
            // Sectors past the end of the source are not tested.
            const std::uint64_t n = std::min<std::uint64_t>(TraceBlockSectors, inBatch - b);
            for (std::uint64_t i = 0; i < n; ++i) {
                // A false from Test means the traced-file limit was reached; the result returns
                // without the final 100% progress.
                if (!scanner.Test(block + i, data + (b + i) * 512))
                    return result;
                ++result.sectorsTested;
            }
        }
    }
    run.sink.OnProgress({Phase::Tracing, 100, count, count, {}});
    return result;
}

TraceResult RunTracer(Session& session, RunContext& run, const TraceOptions& options) {
    // The tracer mode flag is set here and is not cleared by this function.
    session.run.TracerMode.store(1);
    // Every run starts from an empty tree.
    ResetTracedTree(session.TracedTreeRoot);
    TraceResult result = TraceSectors(session, run, options);
    // OnFinished is sent whether the scan completed, stopped or failed.
    run.sink.OnFinished(Phase::Tracing);
    return result;
}

} // namespace qnfat
