// The partitions and tree commands.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Registry.h"
#include "cli/VolumeSearch.h"
#include "core/Session.h"
#include "core/Texts.h"
#include "flow/LogRows.h"
#include "flow/SizeText.h"
#include "flow/TreeBuild.h"

namespace qnfat::cli {

namespace {

// A listed volume: number is what the user sees and passes to --volume; entry points into the
// session's PartitionList and is valid while that list is unchanged.
struct Row {
    int number;
    const PartitionEntry* entry;
};

// Only entries numbered on the volume list page get a row, numbered 1 upward without gaps; e.g.
// entries numbered, skipped, numbered give rows 1 and 2, the second naming the third entry.
std::vector<Row> VolumeRows(const Session& session) {
    std::vector<Row> rows;
    int n = 0;
    const auto& list = session.volumes.PartitionList;
    for (const auto& e : list)
        if (IsNumbered(e, Numbering::VolumeListPage))
            rows.push_back({++n, &e});
    return rows;
}

// Only kind values 12, 16 and 32 count; BuildTreeForCommand refuses rows of any other kind and
// names what they hold with Holds.
bool HoldsFat(const PartitionEntry& e) {
    return e.kind == 12 || e.kind == 16 || e.kind == 32;
}

// What a row holds, for messages: "exFAT", "LINUX", or the type byte.
std::string Holds(const PartitionEntry& e) {
    // FileSystemText names the rows it knows; any other falls back to the type byte printed as two
    // hex digits.
    std::string text = FileSystemText(e);
    if (!text.empty())
        return text;
    char buf[64];
    std::snprintf(buf, sizeof buf, "an unknown file system (partition type 0x%02X)", e.type);
    return buf;
}

// Texts::LogicalDriveRow is used as a printf format taking the number; output past 47 characters
// is cut off.
std::string RowName(int n) {
    char buf[48];
    std::snprintf(buf, sizeof buf, Texts::LogicalDriveRow, n);
    return buf;
}

// Decodes a FAT packed date: bits 0-4 day, 5-8 month, 9-15 years after 1980. An impossible month
// or a zero day gives an empty string, so an unset stamp prints as nothing or JSON null.
std::string FatDate(std::uint16_t d) {
    unsigned month = (d >> 5) & 15, day = d & 31;
    if (month == 0 || month > 12 || day == 0)
        return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", 1980u + (d >> 9), month, day);
    return buf;
}

// Appends the FAT packed time, bits 11-15 hours, 5-10 minutes and 0-4 two-second units, so seconds
// are always even, e.g. a field of 29 gives 58. Without a valid date the time is dropped too.
std::string FatDateTime(std::uint16_t d, std::uint16_t t) {
    std::string date = FatDate(d);
    if (date.empty())
        return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, "T%02u:%02u:%02u", t >> 11, (t >> 5) & 63, (t & 31) * 2u);
    return date + buf;
}

void AppendJsonString(std::string& out, const std::string& text) {
    out += '"';
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    out += '"';
}

// Calls fn(node, path) for every entry in tree order; `escape` escapes each
// name for a one-line text listing.
template <class Fn>
void WalkTree(const DirNode& list, const std::string& prefix, bool escape, Fn&& fn) {
    // Depth-first and pre-order: each entry reaches fn before its children. A list head is skipped
    // with all it holds, and recursion depth follows folder depth. Paths join with '/', e.g.
    // 'DCIM' then 'DCIM/100/IMG.JPG'.
    for (const DirNode& n : list.children) {
        if (n.isListHead)
            continue;
        std::string name = Utf16ToUtf8(n.name);
        // Escaping happens per name before joining, so the '/' separators themselves are never
        // escaped.
        if (escape)
            name = EscapeForListing(name);
        std::string path = prefix.empty() ? name : prefix + "/" + name;
        fn(n, path);
        if (!n.children.empty())
            WalkTree(n, path, escape, fn);
    }
}
} // namespace

// Turns SOURCE into a drive code: disk:N gives 128 + N for N from 0 to 127 (disk:2 gives 130),
// drive:X gives the letter's offset from A (drive:C gives 2), and any other text gives 0, an image
// file; -1 marks a malformed disk: or drive: form.
bool OpenSource(Session& session, const std::string& source) {
    std::string error, path = source;
    bool ok;
    int code = -1; // the drive code a disk:N or drive:X names
    if (source.rfind("disk:", 0) == 0) {
        int n = std::atoi(source.c_str() + 5);
        if (n >= 0 && n < 128)
            code = 128 + n;
    } else if (source.rfind("drive:", 0) == 0 && source.size() == 7) {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(source[6])));
        // 'A' would give 0, the image code, so it is not accepted and drive:A fails like a
        // malformed name.
        if (letter > 'A' && letter <= 'Z')
            code = letter - 'A';
    } else {
        code = 0;
    }
    if (code > 0) {
        ok = session.SelectSource(static_cast<std::uint8_t>(code), &error);
        std::string ignored;
        // The device path is looked up only for ExplainDiskRights' message below; its own error is
        // ignored.
        path = DevicePathForDriveCode(static_cast<std::uint8_t>(code), "", {}, &ignored);
    } else {
        // Code -1 fails here without trying the text as a file; with no error text the message
        // becomes 'cannot open SOURCE'.
        ok = code == 0 && session.SelectImage(source, &error);
    }
    if (!ok) {
        ReportError("%s\n", error.empty() ? ("cannot open " + source).c_str() : error.c_str());
        ExplainDiskRights(path);
        return false;
    }
    return true;
}

// Lists the volume rows of the partition table; a table problem is reported but the listing still
// goes on, and only a missing table fails.
int RunPartitions(const SourceOptions& options, bool json) {
    Session session;
    if (options.verbose)
        session.debug.Enable();
    if (!OpenSource(session, options.source))
        return Failed;
    if (!FindPartitionTable(session)) {
        std::fprintf(stderr, "%s\n", Texts::PartitionTableDamaged);
        RememberError(Texts::PartitionTableDamaged);
        return Failed;
    }
    if (!session.volumes.tableProblem.empty())
        ReportError("%s\n", session.volumes.tableProblem.c_str());
    auto rows = VolumeRows(session);
    // Table positions are shown in the disk's own sectors, as partitioning tools show them.
    const std::uint32_t sectorSize = session.Source().LogicalSectorSize();
    // Entry positions are held in units of which k make one logical sector and are divided by k;
    // e.g. with k = 8 an entry starting at 2048 shows as 256, while the size text still gets the
    // undivided count.
    const std::uint64_t k = session.Source().UnitsPerLogicalSector();
    if (json) {
        nlohmann::json out;
        out["scheme"] = SchemeName(session.volumes.scheme);
        out["sectorSize"] = sectorSize;
        out["rows"] = nlohmann::json::array();
        for (const Row& r : rows) {
            nlohmann::json row = {{"number", r.number},
                                  {"name", RowName(r.number)},
                                  {"size", VolumeRowSizeText(r.entry->sectors)},
                                  {"fileSystem", FileSystemText(*r.entry)},
                                  {"fat", HoldsFat(*r.entry)},
                                  {"type", r.entry->type},
                                  {"start", r.entry->start / k},
                                  {"sectors", r.entry->sectors / k},
                                  {"sectorSize", sectorSize}};
            // Only GPT rows carry a partition name.
            if (session.volumes.scheme == PartitionScheme::Gpt)
                row["partitionName"] = Utf16ToUtf8(r.entry->name);
            out["rows"].push_back(row);
        }
        // The replace handler keeps invalid bytes in partition names from throwing during dump.
        std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        MarkResultPrinted();
        return Done;
    }
    std::printf("%-18s %-12s %-18s %s\n", "Logical Drive(s)", "Size", "File System",
                "Partition Start Sector");
    for (const Row& r : rows) {
        // A name, when present, follows the start sector after two spaces, escaped for a one-line
        // listing.
        std::string name = Utf16ToUtf8(r.entry->name);
        std::printf("%-18s %-12s %-18s %llu%s%s\n", RowName(r.number).c_str(),
                    VolumeRowSizeText(r.entry->sectors).c_str(), FileSystemText(*r.entry).c_str(),
                    static_cast<unsigned long long>(r.entry->start / k), name.empty() ? "" : "  ",
                    EscapeForListing(name).c_str());
    }
    return Done;
}

namespace {
// Builds the tree of the current volume (and saves the scan when asked); -1
// when built, else the exit code.
TreeBuildResult BuildOnce(Session& session, ConsoleSink& sink) {
    // A refused start gives a result carrying only the refusal text; otherwise the search runs
    // under InterruptStops with the sink's own note, or the default one, and the result is read
    // once it stops.
    TreeBuildOperation op(session, sink);
    std::string refusal;
    if (!op.Start(&refusal)) {
        TreeBuildResult refused;
        refused.error = refusal;
        return refused;
    }
    // The search stops at the next cluster; the tree is built from what it found.
    InterruptStops stops(session.run.stop, sink.interruptNote
                                               ? sink.interruptNote
                                               : "qnfat: the folder search was stopped; the tree "
                                                 "is built from what it found\n");
    op.Run();
    sink.ClearBar();
    return op.Result();
}

// Builds the tree; when the search found a previous file system, --previous makes it the current
// volume and builds again, replacing the first result, and without --previous only a hint is
// printed. Returns -1 when the tree is ready to print, else an exit code.
int RunTreeBuildForCommand(Session& session, ConsoleSink& sink, const SourceOptions& options) {
    TreeBuildResult result = BuildOnce(session, sink);
    if (const auto previous = session.volumes.PreviousVolume) {
        if (options.previous) {
            std::fprintf(stderr,
                         "qnfat: reading the previous file system: clusters of %u bytes, cluster 2 "
                         "at sector %llu\n",
                         previous->ClusterBytes(),
                         static_cast<unsigned long long>(previous->dataStart));
            // Later steps read CurrentVolume, so printing and any saved scan see the previous file
            // system.
            session.volumes.CurrentVolume = previous;
            result = BuildOnce(session, sink);
        } else {
            std::fprintf(stderr,
                         "qnfat: this volume also holds the folders of a previous file system "
                         "(clusters of %u bytes, before it was formatted again); add --previous "
                         "to list and recover its files\n",
                         previous->ClusterBytes());
        }
    } else if (options.previous) {
        // --previous with nothing previous fails even though the first tree was built.
        ReportError("the folder search found no previous file system on this volume");
        return Failed;
    }
    if (!result.ok) {
        if (!result.error.empty())
            ReportError("%s\n", result.error.c_str());
        return Failed;
    }
    // An error text on a successful build is a warning: it is printed and the command goes on.
    if (!result.error.empty())
        ReportError("%s\n", result.error.c_str());
    // The scan is saved only after a successful build; its path was already checked in
    // BuildTreeForCommand, so a bad name fails before the long search.
    if (SaveScanForCommand(session, sink, options.saveScan) != Done)
        return Failed;
    return -1;
}
} // namespace

// Opens the source, checks the --save-scan path before any scan or search, then finds the volume:
// a scanned one goes straight to building, while a table row must hold FAT and have a readable
// boot sector first.
int BuildTreeForCommand(const SourceOptions& options, std::optional<int> volume, Session& session,
                        ConsoleSink& sink) {
    if (options.verbose)
        session.debug.Enable();
    sink.verbose = options.verbose;
    if (!OpenSource(session, options.source))
        return Failed;
    if (!SaveScanPathUsable(options.saveScan, options.source))
        return Failed;
    int found = FindVolumeForCommand(options, volume, session, sink);
    // A table problem is shown whichever way the volume was found.
    if (!session.volumes.tableProblem.empty())
        std::fprintf(stderr, "qnfat: %s\n", session.volumes.tableProblem.c_str());
    if (found >= 0)
        return found;
    // A scanned volume already has its start and size set, so the boot-sector read below is
    // skipped.
    if (found == ScannedVolumeChosen)
        return RunTreeBuildForCommand(session, sink, options);
    auto rows = VolumeRows(session);
    int number = 0;
    if (volume) {
        number = *volume;
        if (number < 1 || static_cast<std::size_t>(number) > rows.size()) {
            ReportError("there is no %s on %s (see 'qnfat partitions')\n", RowName(number).c_str(),
                        options.source.c_str());
            return Failed;
        }
        // Rows are numbered from 1 without gaps, so number - 1 indexes them.
        const PartitionEntry& e = *rows[static_cast<std::size_t>(number - 1)].entry;
        if (!HoldsFat(e)) {
            ReportError("Volume %d holds %s, which this version cannot rebuild. Use carve "
                        "to recover its files by content.\n",
                        number, Holds(e).c_str());
            return Failed;
        }
    } else {
        // Without --volume exactly one FAT row must exist; e.g. row 1 FAT and row 2 not gives
        // number 1, while two FAT rows fail. holds collects every row's contents for the no-FAT
        // message.
        int fatRows = 0;
        std::string holds;
        for (const Row& r : rows) {
            if (HoldsFat(*r.entry)) {
                ++fatRows;
                number = r.number;
            }
            holds += (holds.empty() ? "" : ", ") + RowName(r.number) + " holds " + Holds(*r.entry);
        }
        if (fatRows > 1) {
            ReportError("%s holds several FAT volumes; choose one with --volume N (see "
                        "'qnfat partitions')\n",
                        options.source.c_str());
            return Failed;
        }
        if (fatRows == 0) {
            // No rows at all means neither a table with volumes nor a volume at the first sector
            // was found.
            if (rows.empty())
                ReportError("%s holds neither a partition table with volumes nor a volume "
                            "at its first sector; try 'qnfat scan --quick' or carve\n",
                            options.source.c_str());
            else
                ReportError("%s holds no FAT volume (%s). Use carve to recover its files "
                            "by content.\n",
                            options.source.c_str(), holds.c_str());
            return Failed;
        }
    }
    PartitionEntry* entry = nullptr;
    // SelectPartition reports through entry; if it stays null, no volume was selected.
    SelectPartition(session, entry, number, Numbering::VolumeListPage);
    if (!entry)
        return Failed;
    // The verbose trace names the chosen volume's size as the page shows it.
    session.debug.Trace("%s", SelectedSizeTextFor(*session.volumes.SelectedSizeSectors).c_str());
    sink.context = LogContextFor(session);
    // A damaged boot sector is printed and remembered like a damaged table.
    if (!ReadBootSector(session, *entry)) {
        std::fprintf(stderr, "%s\n", Texts::BootSectorDamaged);
        RememberError(Texts::BootSectorDamaged);
        return Failed;
    }
    return RunTreeBuildForCommand(session, sink, options);
}

int RunTree(const SourceOptions& options, std::optional<int> volume, bool json) {
    Session session;
    ConsoleSink sink;
    if (int rc = BuildTreeForCommand(options, volume, session, sink); rc >= 0)
        return rc;
    return PrintTree(session, options.source, json);
}

int PrintTree(const Session& session, const std::string& sourceName, bool json) {
    // A 1 MiB full buffer makes large trees go out in big writes; it is static because stdout
    // keeps using it after this function returns.
    static char outBuffer[1 << 20];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    // Both the tree root and the current volume must be set before this is called.
    const DirNode& root = *session.DirTreeRoot;
    const LogicalDrive& v = *session.volumes.CurrentVolume;
    if (json) {
        // Written entry by entry: a tree of a million entries must not be held
        // twice in memory as one JSON document.
        auto dump = [](const nlohmann::json& j) {
            // Names from a damaged disk need not be valid text; never fail on them.
            return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        };
        // Positions and counts in 512-byte units; sectorSize is the volume's own.
        nlohmann::json volumeJson = {{"fileSystem", FileSystemName(v.Kind())},
                                     {"label", Utf16ToUtf8(session.VolumeLabel)},
                                     {"sectorSize", v.bytesPerSector},
                                     {"sectorsPerCluster", v.sectorsPerCluster},
                                     {"fatSectors", v.fatSectors},
                                     {"fatEntries", v.fatEntries},
                                     {"totalSectors", v.totalSectors},
                                     {"fatType", v.fatType},
                                     {"dataStart", v.dataStart},
                                     {"fat1Sector", v.fat1Sector},
                                     {"fat2Sector", v.fat2Sector},
                                     {"volumeStart", v.volumeStart}};
        // The envelope is written by hand around the streamed entries and closed with ']}' after
        // the walk, so the output stays one JSON object.
        std::string out = "{\"source\": " + dump(sourceName) +
                          ",\n\"volume\": " + dump(volumeJson) + ",\n\"entries\": [";
        std::fwrite(out.data(), 1, out.size(), stdout);
        bool first = true;
        std::string line;
        // Names are not escaped for listing here; AppendJsonString quotes the path instead.
        WalkTree(root, "", false, [&](const DirNode& n, const std::string& path) {
            // Hand-written: nlohmann's object per entry cost more than the
            // whole folder search on large trees. Names are valid UTF-8 here.
            line.assign(first ? "\n{\"path\": " : ",\n{\"path\": ");
            first = false;
            AppendJsonString(line, path);
            line += n.IsFolder() ? ", \"folder\": true" : ", \"folder\": false";
            line += n.IsDeleted() ? ", \"deleted\": true" : ", \"deleted\": false";
            line += n.IsOverwritten() ? ", \"overwritten\": true" : ", \"overwritten\": false";
            line += IsLostFolder(n) ? ", \"lost\": true" : ", \"lost\": false";
            line += ", \"size\": " + std::to_string(n.size);
            line += ", \"cluster\": " + std::to_string(n.firstCluster);
            std::string created = FatDate(n.createDate);
            std::string modified = FatDateTime(n.writeDate, n.writeTime);
            // Invalid or unset dates become null rather than empty strings.
            line += created.empty() ? ", \"created\": null" : ", \"created\": \"" + created + "\"";
            line += modified.empty() ? ", \"modified\": null}"
                                     : ", \"modified\": \"" + modified + "\"}";
            std::fwrite(line.data(), 1, line.size(), stdout);
        });
        std::fputs("\n]}\n", stdout);
        MarkResultPrinted();
        return Done;
    }
    if (!session.VolumeLabel.empty())
        std::printf("Volume label: %s\n",
                    EscapeForListing(Utf16ToUtf8(session.VolumeLabel)).c_str());
    std::printf("%-8s %12s %10s %-19s  %s\n", "Mark", "Size", "Cluster", "Modified", "Path");
    WalkTree(root, "", true, [&](const DirNode& n, const std::string& path) {
        // Only one mark shows: lost wins over overwritten, which wins over deleted.
        const char* mark = IsLostFolder(n)     ? "lost"
                           : n.IsOverwritten() ? "overwritten"
                           : n.IsDeleted()     ? "deleted"
                                               : "";
        std::string modified = FatDateTime(n.writeDate, n.writeTime);
        // Index 10 holds the 'T' after YYYY-MM-DD; a space there gives 'YYYY-MM-DD HH:MM:SS',
        // exactly the 19 columns reserved.
        if (!modified.empty())
            modified[10] = ' ';
        std::printf("%-8s %12llu %10u %-19s  %s%s\n", mark, static_cast<unsigned long long>(n.size),
                    n.firstCluster, modified.c_str(), path.c_str(), n.IsFolder() ? "/" : "");
    });
    return Done;
}

// Accepts 1 to 6 digits with a value of at least 1: '7' and '007' pass, while '0', '-1' and
// '1234567' fail; the length limit keeps std::stoi from overflowing. The Option is returned so the
// caller can tell from count() whether --volume was given.
CLI::Option* AddVolumeOption(CLI::App& command, int& volume) {
    CLI::Validator number(
        [](std::string& text) -> std::string {
            const bool digits = !text.empty() && text.size() <= 6 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            if (digits && std::stoi(text) >= 1)
                return "";
            return "takes a volume number from 1 up, as 'qnfat partitions' lists them; '" + text +
                   "' is none";
        },
        "N");
    return command.add_option("--volume", volume, "Volume number as 'partitions' lists it")
        ->check(number);
}

namespace {
const CommandRegistration partitionsCommand([](CLI::App& app, SourceOptions& options) {
    auto* cmd = app.add_subcommand("partitions", "List the volumes of the partition table");
    auto json = std::make_shared<bool>(false);
    cmd->add_option("SOURCE", options.source, "Image file, block device, disk:N or drive:X")
        ->required();
    cmd->add_flag("--json", *json, "Print JSON");
    return std::function<int()>([&options, json] { return RunPartitions(options, *json); });
});

const CommandRegistration treeCommand([](CLI::App& app, SourceOptions& options) {
    auto* cmd = app.add_subcommand("tree", "Rebuild and print the folder tree of a FAT volume");
    auto json = std::make_shared<bool>(false);
    // 0 is never passed on: the run function reads it only when --volume was counted.
    auto volume = std::make_shared<int>(0);
    cmd->add_option("SOURCE", options.source, "Image file, block device, disk:N or drive:X")
        ->required();
    auto* volumeOption = AddVolumeOption(*cmd, *volume);
    cmd->add_flag("--json", *json, "Print JSON");
    // The search options and --previous are written into the shared SourceOptions, which
    // FindVolumeForCommand and RunTreeBuildForCommand read.
    AddVolumeSearchOptions(*cmd, options.search, options.previous);
    AddSaveScanOption(*cmd, options.saveScan, false);
    // An absent --volume becomes nullopt, which lets BuildTreeForCommand pick the only FAT row or
    // the only scanned volume.
    return std::function<int()>([&options, json, volume, volumeOption] {
        return RunTree(options, volumeOption->count() ? std::optional<int>(*volume) : std::nullopt,
                       *json);
    });
});
} // namespace

} // namespace qnfat::cli
