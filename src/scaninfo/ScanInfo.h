#pragma once
// Scan information files: the results of a FAT recovery (".qs3": volume list,
// current volume, folder tree, working FAT) or of a Ziza Ruvize run (".qf3":
// the traced-file tree), saved so that they can be reopened without scanning
// the source again.
//
// Reading trusts nothing in the file: every count and length is checked
// against what remains, the tree is read without recursion, and a file that
// ends early, runs on past its end or holds garbage is refused as a whole.
// A refused file changes nothing in the session.
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Events.h"
#include "fat/BootSector.h"
#include "fat/DirTree.h"
#include "fat/PartitionTable.h"
#include "scaninfo/ScanStreams.h"
#include "tracer/TracedTree.h"

namespace qnfat {

class Session;
class WorkingFatFile;

enum class ScanInfoKind : std::uint8_t { Fat, Tracer };

// By the extension, compared case-sensitively: "qs3" or "qf3"; else nothing.
std::optional<ScanInfoKind> ScanInfoKindOf(const std::string& path);

enum class ScanInfoNameUse : std::uint8_t { SaveFat, SaveTracer, Open };
// The dialogs' default name, e.g. "VI VEV Scan info, Saturday,5-12-2026" (the
// weekday in the C library's LC_TIME locale).
std::string DefaultScanInfoName(ScanInfoNameUse use, const std::tm& date);

// The contents of a FAT file, as read.
struct FatScanInfo {
    std::uint8_t driveCode = 0;
    std::uint64_t sectors = 0;
    std::uint32_t listKind = 0; // 0 partition entries, 1 volume records
    std::vector<PartitionEntry> partitions;
    std::vector<std::shared_ptr<LogicalDrive>> volumes;
    LogicalDrive current;
    DirNode root;
    std::uint32_t sourceSectorSize = 512; // of the source the scan was made of
    std::u16string label;                 // the volume label
};

struct TracerScanInfo {
    std::uint8_t driveCode = 0;
    std::uint64_t sectors = 0;
    TracedNode root;
};

// The bytes of each kind, from the session. The FAT kind writes the list it has
// (PartitionList, else ScanVolumeList, else the restored lists); with no list
// at all it writes the current volume as the list's one record, so that the
// file reads back the same by any reader of the format. False when a write
// failed.
bool EncodeFatScanInfo(const Session& session, ScanOutput& out);
bool EncodeTracerScanInfo(const Session& session, ScanOutput& out);

// Parse a whole input; the FAT copy goes into `fat` (recreated). False with
// `error` saying what is wrong.
bool ParseFatScanInfo(ScanInput& in, FatScanInfo& info, WorkingFatFile& fat, std::string* error);
bool ParseTracerScanInfo(ScanInput& in, TracerScanInfo& info, std::string* error);

// The writers: 1 after log code 9 and the saved message; 0 after an error
// message when the file could not be created or written (an existing file of
// that name is then left as it was).
int WriteFatScanInfo(Session& session, const std::string& path, EventSink& sink);
int WriteTracerScanInfo(Session& session, const std::string& path, EventSink& sink);
// By TracerMode: 0 the FAT kind, 1 the Ziza Ruvize kind; any other mode saves
// nothing and returns 0.
int SaveScanInfo(Session& session, const std::string& path, EventSink& sink);

// The readers: on 1 the session holds the file's results (restored lists,
// current volume, tree, working FAT, drive code and size; the source is
// closed until AttachScanSource), PartitionList is empty, TracerMode says the
// kind and ScanInfoLoaded is 1 for the FAT kind; log code 8 and the opened
// message were sent. On 0 an error message was sent and nothing changed.
int ReadFatScanInfo(Session& session, const std::string& path, EventSink& sink);
int ReadTracerScanInfo(Session& session, const std::string& path, EventSink& sink);
// Chooses the reader by the extension; any other extension gets the not-valid
// message and 0.
int OpenScanInfo(Session& session, const std::string& path, EventSink& sink);

// What AttachScanSource did. ImageNotNamed lets a front end say how its user
// names the image.
enum class ScanSourceResult { Attached, ImageNotNamed, Refused };

// Opens the source that the loaded results came from, for reading file data.
// `imagePath` (else ImageFilePath) names the image or device to read; it is
// needed when the drive code is 0, which the file does not resolve. The source
// must hold exactly the stored number of sectors. Anything but Attached comes
// with `error`.
ScanSourceResult AttachScanSource(Session& session, const std::string& imagePath,
                                  std::string* error);

} // namespace qnfat
