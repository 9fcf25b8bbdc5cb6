/*
 * Saves and loads scan results as scan information files of two kinds, told apart by the path's
 * extension. FAT results hold a header, a list kind, a partition or volume list, the current
 * volume's record, the directory tree, a mark, sectors 0 to fatSectors of the working FAT, and a
 * trailing extension. Tracer results hold only the header and the traced tree. Reading parses into
 * a FatScanInfo or TracerScanInfo and a separate WorkingFatFile, then checks them against the
 * recorded source size and the volume's geometry. Only after that does it replace the session's
 * lists, tree and FAT, so a failed open leaves earlier results in place. AttachScanSource then
 * opens the source the header names and refuses one whose size or boot sector does not match.
 */
#include "scaninfo/ScanInfo.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>

#include "core/Session.h"
#include "core/Texts.h"
#include "disk/DriveCode.h"
#include "fat/FatValidation.h"
#include "scaninfo/ScanInfoTexts.h"
#include "scaninfo/ScanRecords.h"
#include "scaninfo/TreeSection.h"

namespace qnfat {

namespace {

// Declared ahead because ParseFatBody, defined before it, calls it when bytes follow the FAT copy.
bool ParseExtension(ScanInput& in, FatScanInfo& info, std::string* error);

constexpr std::uint32_t CopySectors = 128; // FAT sectors moved per read or write

// The four-byte mark between the directory tree and the FAT copy; ParseFatBody reads it back with
// le32 and refuses the file when it differs.
bool PutMark(ScanOutput& out) {
    std::uint8_t mark[4];
    put32(std::span<std::uint8_t>(mark, 4), 0, ScanInfoMark);
    return out.Put(mark, 4);
}

// The header carries the source's drive code and size in sectors; GetHeader decodes them and
// AttachScanSource later compares the size with the source it opens.
bool PutHeader(const Session& session, ScanOutput& out) {
    std::uint8_t header[ScanInfoHeaderSize];
    EncodeScanInfoHeader(session.SourceDrive, session.DriveSizeSectors, header);
    return out.Put(header, sizeof header);
}

// A short read and a header that does not decode give the same message.
bool GetHeader(ScanInput& in, std::uint8_t& code, std::uint64_t& sectors, std::string* error) {
    std::uint8_t header[ScanInfoHeaderSize];
    if (!in.Get(header, sizeof header) || !DecodeScanInfoHeader(header, &code, &sectors)) {
        *error = "it is not a scan information file (it does not begin with TAF-)";
        return false;
    }
    return true;
}

// Tracer files must end right after their tree; the message counts the stray bytes.
bool EndsHere(ScanInput& in, std::string* error) {
    if (in.Remaining() == 0)
        return true;
    *error = "it holds " + std::to_string(in.Remaining()) + " bytes past the end of its contents";
    return false;
}

// Everything after the list kind; `readList` false reads the list as empty.
bool ParseFatBody(ScanInput& in, FatScanInfo& info, bool readList, WorkingFatFile& fat,
                  std::string* error) {
    // Cleared because ParseFatScanInfo may call this twice on one FatScanInfo, and the retry must
    // not keep records from the failed first pass.
    info.partitions.clear();
    info.volumes.clear();
    info.root = DirNode{};
    // Each decoded record sets `more` to say whether another follows: three volumes carry true,
    // true, false. With `readList` false the loop never runs and the list stays empty.
    for (bool more = readList; more;) {
        if (info.listKind == 0) {
            std::uint8_t raw[PartitionEntryRecordSize];
            if (!in.Get(raw, sizeof raw)) {
                *error = "the file ends inside its partition list";
                return false;
            }
            info.partitions.push_back(DecodePartitionEntry(raw, &more));
        } else {
            std::uint8_t raw[LogicalDriveRecordSize];
            if (!in.Get(raw, sizeof raw)) {
                *error = "the file ends inside its volume list";
                return false;
            }
            // Volumes are held as shared pointers, the form the session's volume lists take.
            info.volumes.push_back(std::make_shared<LogicalDrive>(DecodeLogicalDrive(raw, &more)));
        }
    }
    // The current volume's record always follows the list; its own next flag means nothing here
    // and is dropped.
    std::uint8_t raw[LogicalDriveRecordSize];
    if (!in.Get(raw, sizeof raw)) {
        *error = "the file ends before its current volume";
        return false;
    }
    bool unusedNext = false;
    info.current = DecodeLogicalDrive(raw, &unusedNext);
    info.root.firstCluster = 2;
    if (!ReadTreeSection<DirNodeSection>(in, info.root, error))
        return false;

    std::uint8_t mark[4];
    if (!in.Get(mark, 4)) {
        *error = "the file ends before its copy of the FAT";
        return false;
    }
    if (le32(Bytes(mark, 4), 0) != ScanInfoMark) {
        *error = "the mark before its copy of the FAT is missing";
        return false;
    }
    // The FAT copy spans fatSectors + 1 sectors; with fatSectors 245 that is 246 sectors. Its
    // length is checked before Recreate, so a truncated file fails before anything is written to
    // the working FAT.
    const std::uint64_t sectors = std::uint64_t{info.current.fatSectors} + 1;
    if (in.Remaining() < sectors * SectorSize) {
        *error = "its copy of the FAT should be " + std::to_string(sectors * SectorSize) +
                 " bytes but the file ends after " + std::to_string(in.Remaining());
        return false;
    }
    std::string fatError;
    if (!fat.Recreate(&fatError)) {
        *error = fatError;
        return false;
    }
    std::vector<std::uint8_t> chunk(CopySectors * SectorSize);
    // Copied in chunks of at most CopySectors: 246 sectors go as 128, then 118. `done` is both the
    // count copied so far and the sector offset written to in the working FAT.
    for (std::uint64_t done = 0; done < sectors;) {
        auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(CopySectors, sectors - done));
        if (!in.Get(chunk.data(), std::size_t{n} * SectorSize)) {
            *error = "the file could not be read";
            return false;
        }
        if (!fat.WriteSectors(done, chunk.data(), n)) {
            *error = "the working FAT " + fat.Path() + " could not be written";
            return false;
        }
        done += n;
    }
    // Files written before the extension existed end with the FAT copy.
    return in.Remaining() == 0 || ParseExtension(in, info, error);
}

// The extension after the FAT copy: the source's sector size, then what the
// fixed records of the lists and the current volume cannot hold.
bool PutExtension(const Session& session, const std::vector<PartitionEntry>* partitions,
                  const std::vector<std::shared_ptr<LogicalDrive>>* volumes,
                  const LogicalDrive& current, ScanOutput& out) {
    // The body is built in memory first, because its length must go into the 8-byte head written
    // before it.
    std::vector<std::uint8_t> body;
    auto put32le = [&](std::uint32_t x) {
        for (int i = 0; i < 4; ++i)
            body.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    };
    auto putVolume = [&](const LogicalDrive& v) {
        std::uint8_t raw[VolumeExtensionSize];
        EncodeVolumeExtension(v, raw);
        body.insert(body.end(), raw, raw + sizeof raw);
    };
    // With an attached source its logical sector size is saved; otherwise the session's stored
    // value is used, for example one taken from a loaded file.
    put32le(session.HasSource() ? session.Source().LogicalSectorSize() : session.SourceSectorSize);
    // The volume list as the fixed part wrote it: with neither list, the
    // current volume stood in as its one record.
    if (volumes) {
        put32le(static_cast<std::uint32_t>(volumes->size()));
        for (const auto& v : *volumes)
            putVolume(v ? *v : LogicalDrive{});
    } else if (!partitions) {
        put32le(1);
        putVolume(current);
    } else {
        // A partition list was written, so the extension holds no volume records for it.
        put32le(0);
    }
    // The current volume's extension follows the list in every case, whatever the list kind.
    putVolume(current);
    put32le(partitions ? static_cast<std::uint32_t>(partitions->size()) : 0);
    if (partitions)
        for (const PartitionEntry& e : *partitions)
            EncodePartitionExtension(e, body);
    // The volume label, as UTF-16 units after their count.
    const std::size_t units = std::min<std::size_t>(session.VolumeLabel.size(), 255);
    body.push_back(static_cast<std::uint8_t>(units));
    for (std::size_t i = 0; i < units; ++i) {
        body.push_back(static_cast<std::uint8_t>(session.VolumeLabel[i]));
        body.push_back(static_cast<std::uint8_t>(session.VolumeLabel[i] >> 8));
    }
    std::uint8_t head[8];
    // The head is the four magic bytes, then the body length at offset 4.
    std::memcpy(head, ScanInfoExtensionMagic, 4);
    put32(std::span<std::uint8_t>(head, 8), 4, static_cast<std::uint32_t>(body.size()));
    return out.Put(head, sizeof head) && out.Put(body.data(), body.size());
}

// Reads the extension onto what the fixed part gave; false with `error` when
// it does not fit the lists it describes.
bool ParseExtension(ScanInput& in, FatScanInfo& info, std::string* error) {
    std::uint8_t head[8];
    if (!in.Get(head, sizeof head) || std::memcmp(head, ScanInfoExtensionMagic, 4) != 0) {
        *error = "it holds bytes past the end of its copy of the FAT that are no extension";
        return false;
    }
    const std::uint32_t length = le32(Bytes(head, 8), 4);
    // The length must equal exactly what remains, so the extension is always the file's last part.
    if (length != in.Remaining()) {
        *error = "its extension says " + std::to_string(length) + " bytes but " +
                 std::to_string(in.Remaining()) + " follow";
        return false;
    }
    std::vector<std::uint8_t> body(length);
    if (!in.Get(body.data(), body.size())) {
        *error = "the file could not be read";
        return false;
    }
    const Bytes b(body);
    std::size_t at = 0;
    // Both readers check the remaining room before reading, and advance `at` only on success, so
    // `at` never passes the end of the body.
    auto get32 = [&](std::uint32_t& x) {
        if (b.size() - at < 4)
            return false;
        x = le32(b, at);
        at += 4;
        return true;
    };
    auto getVolume = [&](LogicalDrive& v) {
        if (b.size() - at < VolumeExtensionSize)
            return false;
        DecodeVolumeExtension(b.data() + at, v);
        at += VolumeExtensionSize;
        return true;
    };
    std::uint32_t sectorSize = 0, volumes = 0, partitions = 0;
    if (!get32(sectorSize) || !get32(volumes)) {
        *error = "its extension ends early";
        return false;
    }
    // Only these four sector sizes are accepted; any other value fails the whole file.
    if (sectorSize != 512 && sectorSize != 1024 && sectorSize != 2048 && sectorSize != 4096) {
        *error = "its extension names a sector size of " + std::to_string(sectorSize) + " bytes";
        return false;
    }
    info.sourceSectorSize = sectorSize;
    // The case where a volume-kind list was read as empty (the retry in ParseFatScanInfo) but the
    // extension still counts one volume. That record is read into a throwaway, since no list entry
    // exists to take it.
    const bool standIn = info.listKind == 1 && info.volumes.empty() && volumes == 1;
    if (volumes != info.volumes.size() && !standIn) {
        *error = "its extension describes " + std::to_string(volumes) +
                 " volumes but its list holds " + std::to_string(info.volumes.size());
        return false;
    }
    for (std::uint32_t i = 0; i < volumes; ++i) {
        LogicalDrive ignored;
        if (!getVolume(standIn ? ignored : *info.volumes[i])) {
            *error = "its extension ends early";
            return false;
        }
    }
    // The current volume's extension always follows the volume entries, then the partition count.
    if (!getVolume(info.current) || !get32(partitions)) {
        *error = "its extension ends early";
        return false;
    }
    // Partition extensions must pair one-for-one with the partition records read from the fixed
    // part.
    if (partitions != info.partitions.size()) {
        *error = "its extension describes " + std::to_string(partitions) +
                 " partitions but its list holds " + std::to_string(info.partitions.size());
        return false;
    }
    for (PartitionEntry& e : info.partitions)
        if (!DecodePartitionExtension(b, at, e)) {
            // When at least 19 bytes remain and the byte at offset 16 of the record lies beyond
            // Ntfs's value, the message names an unknown file system; every other decode failure
            // is reported as a short extension.
            const bool unknown = b.size() - at >= 19 && b[at + 16] > std::uint8_t(FileSystem::Ntfs);
            *error = unknown ? "its extension names an unknown file system (" +
                                   std::to_string(b[at + 16]) + ") for a partition"
                             : std::string("its extension ends early");
            return false;
        }
    // The label needs its count byte plus two bytes per unit; a count of 11 needs 23 bytes from
    // `at`. `at < size` is tested first, so the subtraction cannot wrap.
    if (at >= b.size() || b.size() - at - 1 < std::size_t{b[at]} * 2) {
        *error = "its extension ends early";
        return false;
    }
    const std::size_t labelUnits = b[at++];
    info.label.clear();
    for (std::size_t i = 0; i < labelUnits; ++i, at += 2)
        info.label.push_back(static_cast<char16_t>(le16(b, at)));
    // Bytes left after the label make the file invalid, just as a short body does.
    if (at != b.size()) {
        *error = "its extension holds " + std::to_string(b.size() - at) + " bytes past its end";
        return false;
    }
    return true;
}

// A name from the file, safe to print in a message.
template <class Text> std::string NodeName(const Text& name) {
    // Used for both kinds of names. Any unit below 0x20 or above 0x7E, including negative chars,
    // prints as '?'.
    std::string out;
    for (auto c : name)
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    return out;
}

// A saved result is evidence about one volume: geometry that the volume cannot
// have, or entries reaching past it, would make a recovery read other data or
// write more than the volume ever held.
bool FitsItsVolume(const FatScanInfo& info, std::string* error) {
    if (info.root.children.empty())
        return true; // nothing is read or written from an empty tree
    const LogicalDrive& v = info.current;
    const std::uint32_t spc = v.sectorsPerCluster;
    // (spc & (spc - 1)) is zero only for 0 and powers of two: 64 passes, 48 fails. The volume must
    // also lie within the recorded source and start its data at or after its own first sector.
    if (!GeometryIsUsable(v, info.sectors) || (spc & (spc - 1)) != 0 || spc > 1024 ||
        (v.bytesPerSector != 512 && v.bytesPerSector != 1024 && v.bytesPerSector != 2048 &&
         v.bytesPerSector != 4096) ||
        v.dataStart < v.volumeStart) {
        *error = "its volume record describes no usable FAT volume (cluster size " +
                 std::to_string(spc) + " sectors, data from sector " + std::to_string(v.dataStart) +
                 " on a source of " + std::to_string(info.sectors) + " sectors)";
        return false;
    }
    const std::uint64_t dataBytes = ClusterAreaBytes(v);
    const std::uint64_t clusters = dataBytes / (std::uint64_t{spc} * SectorSize);
    // FAT entries 0 and 1 name no cluster, hence the + 2: a data area of 1000 clusters allows at
    // most 1002 entries.
    if (v.fatEntries > clusters + 2) {
        *error = "its volume record counts " + std::to_string(v.fatEntries - 2) +
                 " clusters but the volume holds " + std::to_string(clusters);
        return false;
    }
    const std::uint64_t fatBytes = (std::uint64_t{v.fatSectors} + 1) * SectorSize;
    // The entries must fit in the saved FAT copy: 1002 entries of 16 bits need 16032 bits, which
    // is 2004 bytes.
    if (std::uint64_t{v.fatEntries} * v.EntryBits() > fatBytes * 8) {
        *error = "its volume record counts " + std::to_string(v.fatEntries) +
                 " FAT entries but its copy of the FAT holds fewer";
        return false;
    }
    // An explicit stack walks the tree depth first without recursion, so deep trees cannot exhaust
    // the call stack.
    std::vector<const DirNode*> todo{&info.root};
    while (!todo.empty()) {
        const DirNode* n = todo.back();
        todo.pop_back();
        for (const DirNode& c : n->children) {
            // List heads are skipped along with everything beneath them: their children are never
            // pushed.
            if (c.isListHead)
                continue;
            if (c.firstCluster >= v.fatEntries) {
                *error = "its entry \"" + NodeName(c.name) + "\" starts at cluster " +
                         std::to_string(c.firstCluster) + ", past the volume's last cluster " +
                         std::to_string(v.fatEntries - 1);
                return false;
            }
            // The size is judged from the entry's first cluster on, so a file near the end of the
            // data area gets less room.
            if (!EntryFitsVolume(v, c.firstCluster, c.size)) {
                *error = "its entry \"" + NodeName(c.name) + "\" is " + std::to_string(c.size) +
                         " bytes long, more than the volume's data area of " +
                         std::to_string(dataBytes) + " bytes";
                return false;
            }
            todo.push_back(&c);
        }
    }
    return true;
}

// Traced files are sector runs of the source: one that starts or ends past it
// would make saving read nothing and write its size in zeros.
bool TracedFitSource(const TracerScanInfo& info, std::string* error) {
    std::vector<const TracedNode*> todo{&info.root};
    while (!todo.empty()) {
        const TracedNode* n = todo.back();
        todo.pop_back();
        for (const TracedNode& c : n->children) {
            // A file must start inside the source and fit in the bytes from its start to the end.
            // On a 1000-sector source, a file at sector 990 may hold at most 10 sectors' bytes.
            // Directories are not checked, but they are walked.
            if (c.IsFile() && (c.startSector >= info.sectors ||
                               c.size > (info.sectors - c.startSector) * SectorSize)) {
                *error = "its traced file " + NodeName(c.name) + " (sector " +
                         std::to_string(c.startSector) + ", " + std::to_string(c.size) +
                         " bytes) reaches past the end of the source of " +
                         std::to_string(info.sectors) + " sectors";
                return false;
            }
            todo.push_back(&c);
        }
    }
    return true;
}

// A notice on the file-structure channel first, then the information message.
void SendOpened(const std::string& path, EventSink& sink) {
    sink.OnNotice({LogChannel::FileStructure, TreeEvent::ScanInfoOpened, path});
    sink.OnMessage({std::string(ScanInfoTexts::OpenedBefore) + path + ScanInfoTexts::OpenedAfter,
                    Texts::Information});
}

// Nothing in the session is changed here, so the earlier results stay. The 0 is what the open
// functions return on failure.
int OpenFailed(Session& session, const std::string& path, const std::string& reason,
               EventSink& sink) {
    session.debug.Trace("%s: %s", ScanInfoTexts::NotValidFileDebug, reason.c_str());
    sink.OnMessage({"The scan information file " + path + " cannot be opened: " + reason +
                        ". The results loaded before are kept.",
                    Texts::Information, true});
    return 0;
}

// Drops the source: the loaded results name their own, which AttachScanSource opens.
void TakeHeader(Session& session, std::uint8_t code, std::uint64_t sectors) {
    session.UseSource(nullptr);
    session.SourceDrive = code;
    session.DriveSizeSectors = sectors;
}

// Creates the output, runs `encode` on it, and commits. The image path is passed to Create only
// when drive code 0 marks an image as the source.
template <class Encode>
int WriteScanFile(Session& session, const std::string& path, EventSink& sink, Encode encode,
                  const char* savedText) {
    session.debug.Trace("%s%s", ScanInfoTexts::StoredAtDebug, path.c_str());
    FileOutput out;
    std::string error;
    const std::string image = session.SourceDrive == 0 ? session.ImageFilePath : std::string();
    bool ok = out.Create(path, image, &error);
    if (ok && !encode(out)) {
        ok = false;
        out.Commit(&error); // says why the write failed, and removes the file
    } else if (ok) {
        // Only a fully encoded file is committed to keep it.
        ok = out.Commit(&error);
    }
    if (!ok) {
        sink.OnMessage({"The scan information could not be saved to " + path + ": " + error,
                        Texts::Information, true});
        return 0;
    }
    sink.OnNotice({LogChannel::FileStructure, TreeEvent::ScanInfoSaved, path});
    sink.OnMessage({savedText, Texts::Information});
    return 1;
}

// The high 16 bits, then the low 16, in hex: 0x1A2B3C4D prints as 1A2B-3C4D.
std::string VolumeIdText(std::uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X-%04X", id >> 16, id & 0xFFFF);
    return text;
}

// Whether the source holds the volume the results were made of: its boot
// sector (or, FAT32, the backup) describes the recorded geometry and volume
// id. Another card of the same size fails here, before any file is read from
// it. A boot sector that is no FAT one proves nothing either way (the scan
// may have found the volume without it), and a file system rebuilt from its
// folders has no boot sector of its own to compare.
bool SourceHoldsTheVolume(SectorSource& source, const LogicalDrive& v, std::string* error) {
    // With no FAT, or no cluster size, the recorded volume has nothing to compare, so the source
    // is accepted.
    if (v.noFat || v.sectorsPerCluster == 0)
        return true;
    std::string seen;
    // Candidates sit at volumeStart + BackupBootSectors × k. k = 0 is the main boot sector. The
    // others count only as FAT32 boot sectors whose bytesPerSector is k × SectorSize, so k = 2
    // matches a volume of two SectorSize units per sector.
    for (std::uint32_t k : {0u, 1u, 2u, 4u, 8u}) {
        std::array<std::uint8_t, SectorSize> buf{};
        const std::uint64_t at = v.volumeStart + std::uint64_t{BackupBootSectors} * k;
        FatBootSector boot;
        if (!source.Read(at, buf.data(), SectorSize) ||
            !ParseFatBootSector(Bytes(buf), false, boot))
            continue;
        if (k != 0 && (boot.fatBits != 32 || boot.bytesPerSector != k * SectorSize))
            continue;
        const auto found = BuildLogicalDrive(boot, v.volumeStart);
        // Volume ids are compared only when both sides have one.
        const bool sameId = !v.hasVolumeId || !found->hasVolumeId || found->volumeId == v.volumeId;
        if (found->sectorsPerCluster == v.sectorsPerCluster &&
            found->totalSectors == v.totalSectors && found->dataStart == v.dataStart && sameId)
            return true;
        // Only the first mismatch seen is kept for the message; a later candidate that matches
        // still accepts the source.
        if (seen.empty())
            seen = "a volume of " + std::to_string(found->totalSectors) + " sectors, " +
                   std::to_string(found->sectorsPerCluster) + " per cluster" +
                   (found->hasVolumeId ? ", volume id " + VolumeIdText(found->volumeId) : "");
    }
    // No candidate parsed as a FAT boot sector, so nothing contradicts the record.
    if (seen.empty())
        return true;
    *error = "the boot sector at sector " + std::to_string(v.volumeStart) + " of " +
             source.Describe() + " describes " + seen + ", but the scan was made of " +
             std::to_string(v.totalSectors) + " sectors, " + std::to_string(v.sectorsPerCluster) +
             " per cluster" + (v.hasVolumeId ? ", volume id " + VolumeIdText(v.volumeId) : "") +
             ": it is not the source the scan was made of; give that image or disk";
    return false;
}

} // namespace

// The dot must come after the last '/'; "a.b/c" has no extension. The comparison is exact, so case
// matters.
std::optional<ScanInfoKind> ScanInfoKindOf(const std::string& path) {
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    std::string ext = path.substr(dot + 1);
    if (ext == ScanInfoTexts::FatExtension)
        return ScanInfoKind::Fat;
    if (ext == ScanInfoTexts::TracerExtension)
        return ScanInfoKind::Tracer;
    return std::nullopt;
}

// The prefix is chosen by `use`, then the weekday name and day-month-year follow. tm_mon counts
// from 0, so 2 prints as 3, and tm_year counts from 1900.
std::string DefaultScanInfoName(ScanInfoNameUse use, const std::tm& date) {
    const char* prefix = use == ScanInfoNameUse::SaveFat      ? ScanInfoTexts::SaveFatPrefix
                         : use == ScanInfoNameUse::SaveTracer ? ScanInfoTexts::SaveTracerPrefix
                                                              : ScanInfoTexts::OpenPrefix;
    char weekday[64] = "";
    std::strftime(weekday, sizeof weekday, "%A", &date);
    return std::string(prefix) + weekday + "," + std::to_string(date.tm_mday) + "-" +
           std::to_string(date.tm_mon + 1) + "-" + std::to_string(date.tm_year + 1900);
}

bool EncodeFatScanInfo(const Session& session, ScanOutput& out) {
    if (!PutHeader(session, out))
        return false;
    const VolumeLists& lists = session.volumes;
    // Without a current volume, a default record is written in its place.
    const LogicalDrive current = lists.CurrentVolume ? *lists.CurrentVolume : LogicalDrive{};
    std::uint8_t kind[4] = {0, 0, 0, 0};
    const std::vector<PartitionEntry>* partitions = nullptr;
    const std::vector<std::shared_ptr<LogicalDrive>>* volumes = nullptr;
    // A reopened file's lists are the restored ones; saving it again keeps them.
    if (!lists.PartitionList.empty())
        partitions = &lists.PartitionList;
    else if (!lists.ScanVolumeList.empty())
        volumes = &lists.ScanVolumeList;
    else if (!lists.RestoredPartitionList.empty())
        partitions = &lists.RestoredPartitionList;
    else if (!lists.RestoredVolumeList.empty())
        volumes = &lists.RestoredVolumeList;
    // Kind 0 means partition records follow; kind 1 means volume records, including the case with
    // neither list.
    if (!partitions)
        kind[0] = 1;
    if (!out.Put(kind, 4))
        return false;
    if (partitions) {
        std::uint8_t raw[PartitionEntryRecordSize];
        for (std::size_t i = 0; i < partitions->size(); ++i) {
            // The next flag is set on every record but the last, which ends ParseFatBody's loop.
            EncodePartitionEntry((*partitions)[i], i + 1 < partitions->size(), raw);
            if (!out.Put(raw, sizeof raw))
                return false;
        }
    } else {
        std::uint8_t raw[LogicalDriveRecordSize];
        if (!volumes) {
            // The list always holds a record: a reader takes the first 60 bytes
            // after the kind as one.
            EncodeLogicalDrive(current, false, raw);
            if (!out.Put(raw, sizeof raw))
                return false;
        } else {
            for (std::size_t i = 0; i < volumes->size(); ++i) {
                const LogicalDrive* v = (*volumes)[i].get();
                EncodeLogicalDrive(v ? *v : LogicalDrive{}, i + 1 < volumes->size(), raw);
                if (!out.Put(raw, sizeof raw))
                    return false;
            }
        }
    }
    // The current volume's record follows the list in every case, as ParseFatBody expects.
    std::uint8_t raw[LogicalDriveRecordSize];
    EncodeLogicalDrive(current, false, raw);
    if (!out.Put(raw, sizeof raw))
        return false;
    // With no tree, an empty root is written, so the tree section is always present.
    static const DirNode EmptyRoot;
    const DirNode& root = session.DirTreeRoot ? *session.DirTreeRoot : EmptyRoot;
    if (!WriteTreeSection<DirNodeSection>(out, root) || !PutMark(out))
        return false;

    // Sectors 0 .. fatSectors of the working FAT; one it cannot give is zeros.
    const WorkingFatFile& fat = session.workingFat;
    // The same fatSectors + 1 count ParseFatBody checks for, taken from the record written just
    // above.
    const std::uint64_t sectors = std::uint64_t{current.fatSectors} + 1;
    std::vector<std::uint8_t> chunk(CopySectors * SectorSize);
    for (std::uint64_t done = 0; done < sectors;) {
        auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(CopySectors, sectors - done));
        // Sectors are read one at a time, so a failed read zeros only its own sector and the file
        // keeps the length readers expect.
        for (std::uint32_t k = 0; k < n; ++k)
            if (!fat.ReadSector(done + k, chunk.data() + std::size_t{k} * SectorSize))
                std::fill_n(chunk.data() + std::size_t{k} * SectorSize, SectorSize, 0);
        if (!out.Put(chunk.data(), std::size_t{n} * SectorSize))
            return false;
        done += n;
    }
    // The extension is built from the same list choice as the fixed part, so its counts match what
    // a reader has just parsed.
    return PutExtension(session, partitions, volumes, current, out);
}

bool EncodeTracerScanInfo(const Session& session, ScanOutput& out) {
    // No mark and no extension: ParseTracerScanInfo requires the file to end right after the tree.
    return PutHeader(session, out) &&
           WriteTreeSection<TracedNodeSection>(out, session.TracedTreeRoot);
}

bool ParseFatScanInfo(ScanInput& in, FatScanInfo& info, WorkingFatFile& fat, std::string* error) {
    if (!GetHeader(in, info.driveCode, info.sectors, error))
        return false;
    std::uint8_t kind[4];
    if (!in.Get(kind, 4)) {
        *error = "the file ends before its list kind";
        return false;
    }
    // Read as a 32-bit value; anything above 1 rejects the file.
    info.listKind = le32(Bytes(kind, 4), 0);
    if (info.listKind > 1) {
        *error = "its list kind " + std::to_string(info.listKind) + " is neither 0 nor 1";
        return false;
    }
    // The start of the lists is kept so a volume-kind file can be read again with its list taken
    // as empty.
    const std::uint64_t body = in.Position();
    if (ParseFatBody(in, info, true, fat, error))
        return FitsItsVolume(info, error);
    // A volume list saved empty leaves no record where one is expected; such a
    // file reads when the list is taken as empty.
    if (info.listKind != 1 || !in.Seek(body))
        return false;
    std::string retryError;
    // The retry's own error is dropped: on failure, the first pass's message is the one reported.
    if (!ParseFatBody(in, info, false, fat, &retryError))
        return false;
    return FitsItsVolume(info, error);
}

bool ParseTracerScanInfo(ScanInput& in, TracerScanInfo& info, std::string* error) {
    return GetHeader(in, info.driveCode, info.sectors, error) &&
           ReadTreeSection<TracedNodeSection>(in, info.root, error) && EndsHere(in, error) &&
           TracedFitSource(info, error);
}

int WriteFatScanInfo(Session& session, const std::string& path, EventSink& sink) {
    // A missing working FAT is only traced; saving goes on, and each sector the FAT cannot give is
    // written as zeros.
    if (!session.workingFat.IsOpen())
        session.debug.Trace("%s", ScanInfoTexts::NoWorkingFatDebug);
    return WriteScanFile(
        session, path, sink, [&](ScanOutput& out) { return EncodeFatScanInfo(session, out); },
        ScanInfoTexts::FatSaved);
}

int WriteTracerScanInfo(Session& session, const std::string& path, EventSink& sink) {
    return WriteScanFile(
        session, path, sink, [&](ScanOutput& out) { return EncodeTracerScanInfo(session, out); },
        ScanInfoTexts::TracerSaved);
}

int SaveScanInfo(Session& session, const std::string& path, EventSink& sink) {
    // Mode 0 saves FAT results and 1 saves traced results; any other mode saves nothing and
    // returns 0.
    switch (session.run.TracerMode.load()) {
    case 0:
        return WriteFatScanInfo(session, path, sink);
    case 1:
        return WriteTracerScanInfo(session, path, sink);
    default:
        return 0;
    }
}

int ReadFatScanInfo(Session& session, const std::string& path, EventSink& sink) {
    FileInput in;
    std::string error;
    if (!in.Open(path, &error))
        return OpenFailed(session, path, error, sink);
    FatScanInfo info;
    WorkingFatFile fat;
    if (!ParseFatScanInfo(in, info, fat, &error))
        return OpenFailed(session, path, error, sink);

    // Reached only after parsing and every check have passed. The parsed lists go into the
    // Restored slots, which EncodeFatScanInfo falls back on when PartitionList and ScanVolumeList
    // are empty.
    VolumeLists& lists = session.volumes;
    lists.PartitionList.clear();
    lists.RestoredPartitionList = std::move(info.partitions);
    lists.RestoredVolumeList = std::move(info.volumes);
    lists.CurrentVolume = std::make_shared<LogicalDrive>(info.current);
    session.DirTreeRoot = std::move(info.root);
    // The validated FAT copy replaces the session's working FAT.
    session.workingFat.Swap(fat);
    TakeHeader(session, info.driveCode, info.sectors);
    // Set after TakeHeader, from the value the extension gave (0 when the file has none).
    session.SourceSectorSize = info.sourceSectorSize;
    session.VolumeLabel = info.label;
    // Folder clusters are reset before MarkClusterUse runs on the loaded tree and FAT.
    session.folderClusters = ClusterSet();
    MarkClusterUse(session);
    // FAT mode, so a later SaveScanInfo writes these results back as a FAT file.
    session.run.TracerMode.store(0);
    session.ScanInfoLoaded = 1;
    SendOpened(path, sink);
    return 1;
}

int ReadTracerScanInfo(Session& session, const std::string& path, EventSink& sink) {
    FileInput in;
    std::string error;
    if (!in.Open(path, &error))
        return OpenFailed(session, path, error, sink);
    TracerScanInfo info;
    if (!ParseTracerScanInfo(in, info, &error))
        return OpenFailed(session, path, error, sink);

    // Only the partition list and the traced tree are replaced; the FAT lists, tree and working
    // FAT stay as they were.
    session.volumes.PartitionList.clear();
    session.TracedTreeRoot = std::move(info.root);
    TakeHeader(session, info.driveCode, info.sectors);
    session.run.TracerMode.store(1);
    SendOpened(path, sink);
    return 1;
}

int OpenScanInfo(Session& session, const std::string& path, EventSink& sink) {
    std::optional<ScanInfoKind> kind = ScanInfoKindOf(path);
    if (!kind) {
        // An unrecognised extension is reported without opening the file.
        sink.OnMessage({ScanInfoTexts::NotValid, Texts::Information, true});
        return 0;
    }
    return *kind == ScanInfoKind::Fat ? ReadFatScanInfo(session, path, sink)
                                      : ReadTracerScanInfo(session, path, sink);
}

ScanSourceResult AttachScanSource(Session& session, const std::string& imagePath,
                                  std::string* error) {
    const std::uint8_t code = session.SourceDrive;
    const std::uint64_t stored = session.DriveSizeSectors;
    // A given image path wins. With none, a scan of an image (code 0) reuses the stored
    // ImageFilePath, and a scan of a drive opens that drive by its code.
    std::string path = imagePath.empty() && code == 0 ? session.ImageFilePath : imagePath;
    if (path.empty() && code == 0) {
        *error = "the scan was made of an image file, which the scan information file does not "
                 "name";
        return ScanSourceResult::ImageNotNamed;
    }
    std::unique_ptr<SectorSource> source;
    if (!path.empty())
        source = FileSource::Open(path, error);
    else
        source = OpenDrive(code, std::string(), DeviceTree{}, error);
    if (!source)
        return ScanSourceResult::Refused;
    // The sector count must match the header exactly, or the source is refused before anything is
    // read from it.
    if (source->SizeSectors() != stored) {
        *error = source->Describe() + " holds " + std::to_string(source->SizeSectors()) +
                 " sectors, but the scan was made of a source of " + std::to_string(stored) +
                 " sectors";
        return ScanSourceResult::Refused;
    }
    // The boot sector is compared only when there are loaded entries to recover and a current
    // volume to compare against.
    if (session.DirTreeRoot && !session.DirTreeRoot->children.empty() &&
        session.volumes.CurrentVolume &&
        !SourceHoldsTheVolume(*source, *session.volumes.CurrentVolume, error))
        return ScanSourceResult::Refused;
    // An image keeps the sector size the scan was made with; a disk reports its own.
    if (!path.empty() && source->LogicalSectorSize() == SectorSize)
        source->SetLogicalSectorSize(session.SourceSectorSize);
    // Kept across UseSource and written back after it.
    const std::uint32_t sectorSize = session.SourceSectorSize;
    session.UseSource(std::move(source));
    session.SourceSectorSize = sectorSize;
    // Drive code 0 marks an image as the source, as WriteScanFile and this function expect.
    session.SourceDrive = path.empty() ? code : 0;
    if (!path.empty())
        session.ImageFilePath = path;
    return ScanSourceResult::Attached;
}

} // namespace qnfat
