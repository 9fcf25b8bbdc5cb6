// The scan command, and the volume-finding step that tree and recover share
// with it: partition table, quick scan or thorough scan.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Registry.h"
#include "cli/VolumeSearch.h"
#include "core/Session.h"
#include "core/Texts.h"
#include "flow/LogRows.h"
#include "flow/ScanOperation.h"
#include "flow/ScanSetup.h"
#include "flow/SizeText.h"

namespace qnfat::cli {

namespace {
// Where a found volume was announced: its row text and sector.
struct Announcement {
    // The text of the row as printed to stderr; sector is the sector that row gave, which
    // StartAndBootSector reports as the boot sector and which may lie past the volume's start when
    // a backup boot sector was announced.
    std::string name;
    std::uint64_t sector = 0;
};
using Announcements = std::map<const LogicalDrive*, Announcement>;

// Shows the scan on the console and remembers which record each row names.
// The engine appends a record to ScanVolumeList before it announces it.
class ScanConsole final : public EventSink {
  public:
    // Holds references only, so the console sink and the session must outlive this object, as they
    // do in RunScan.
    ScanConsole(ConsoleSink& console, Session& session) : console_(console), session_(session) {}
    // Notices, progress and messages pass through unchanged; only scan rows get extra work here.
    void OnNotice(const Notice& n) override { console_.OnNotice(n); }
    void OnProgress(const Progress& p) override { console_.OnProgress(p); }
    void OnMessage(const UserMessage& m) override { console_.OnMessage(m); }
    void OnScanRow(const ScanRow& row) override {
        // The progress bar is cleared first so the row starts on a clean stderr line instead of
        // after the bar's text.
        console_.ClearBar();
        // A row reporting that no volume was found is printed bare and never recorded, so it is
        // never paired with a list entry.
        if (row.noVolume) {
            std::fprintf(stderr, "%s\n", row.name.c_str());
            return;
        }
        std::fprintf(stderr, "%s: Partition Start Sector %llu\n", row.name.c_str(),
                     static_cast<unsigned long long>(row.sector));
        // Because the engine appends before announcing, the last entry of ScanVolumeList is the
        // record this row names; an empty list leaves the row printed but unrecorded, and records
        // never announced stay absent from the map.
        const auto& list = session_.volumes.ScanVolumeList;
        if (!list.empty())
            announced[list.back().get()] = {row.name, row.sector};
    }
    // Keys point at records owned by the session's ScanVolumeList, so they stay valid after this
    // sink is gone; RunScan moves the map out before returning.
    Announcements announced;

  private:
    ConsoleSink& console_;
    Session& session_;
};

struct ScanResult {
    int exitCode = -1; // >= 0: the range was refused (the reason printed)
    // Set when Ctrl-C stopped the scan; the volumes found up to then remain in the session's list.
    bool aborted = false;
    Announcements announced;
};

// The range rules, then the scan with a progress bar; Ctrl-C aborts it.
ScanResult RunScan(Session& session, ConsoleSink& console, ScanKind kind,
                   std::optional<std::uint64_t> start, std::optional<std::uint64_t> end) {
    ScanResult out;
    // The default range comes from the drive size; --start and --end override its ends separately,
    // so --start 2048 alone scans from 2048 to the default end.
    SectorRange entered = SectorRangeDialog::Default(session.DriveSizeSectors);
    if (start)
        entered.start = *start;
    if (end)
        entered.end = *end;
    ScanConsole sink(console, session);
    console.context.scanEnd = entered.end;
    ScanOperation op(session, sink, kind);
    std::string refusal;
    // Two refusals are possible: Start returns a RangeError for a bad range, printed with the
    // dialog's message, or accepts the range but leaves the operation not running with its reason
    // in refusal. Either sets exitCode, which callers return as it stands.
    if (RangeError error = op.Start(entered, &refusal); error != RangeError::None) {
        std::fprintf(stderr, "%s: %s\n", Texts::Information, SectorRangeDialog::Message(error));
        out.exitCode = Failed;
        return out;
    }
    if (!op.Running()) {
        ReportError("%s", refusal.c_str());
        out.exitCode = Failed;
        return out;
    }
    ScanOutcome outcome;
    {
        // The scan stops at its next unit of work and keeps the volumes found.
        InterruptStops stops(session.run.stop);
        // The braces end InterruptStops's lifetime right after Run returns, so it covers the scan
        // and nothing printed afterwards.
        outcome = op.Run();
    }
    // The bar is cleared once more so whatever the caller prints next begins on its own line.
    console.ClearBar();
    out.aborted = outcome.aborted;
    // The sink dies on return, so its map is moved out; its pointers stay good because they point
    // into the session's list.
    out.announced = std::move(sink.announced);
    return out;
}

// The volume's first sector and where its boot sector was announced (its
// backup's place when the backup was found).
std::pair<std::uint64_t, std::uint64_t> StartAndBootSector(const LogicalDrive& v,
                                                           const Announcements& announced) {
    // A volume missing from the map reports its own start twice; e.g. volumeStart 2048 announced
    // at sector 2054 gives {2048, 2054}, and unannounced gives {2048, 2048}.
    auto it = announced.find(&v);
    if (it == announced.end())
        return {v.volumeStart, v.volumeStart};
    return {v.volumeStart, it->second.sector};
}

const char* FileSystemOf(const LogicalDrive& v) {
    return FileSystemName(v.Kind());
}

// Any text but 'table' and 'scan', 'auto' included, gives Auto; the --mode check admits only those
// three words.
ProcessingMode ModeFrom(const std::string& text) {
    if (text == "table")
        return ProcessingMode::PartitionTable;
    if (text == "scan")
        return ProcessingMode::Scan;
    return ProcessingMode::Auto;
}

// Opens the source, scans it and prints every record of ScanVolumeList as JSON or as a table; a
// refused range returns before anything is printed.
int RunScanCommand(const SourceOptions& options, bool thorough, std::optional<std::uint64_t> start,
                   std::optional<std::uint64_t> end, bool json) {
    Session session;
    ConsoleSink console;
    if (options.verbose)
        session.debug.Enable();
    if (!OpenSource(session, options.source))
        return Failed;
    ScanResult scan =
        RunScan(session, console, thorough ? ScanKind::Thorough : ScanKind::Quick, start, end);
    if (scan.exitCode >= 0)
        return scan.exitCode;

    // The list, not the announcements, decides the rows: a record never announced is still listed,
    // with an empty or '-' name.
    const auto& list = session.volumes.ScanVolumeList;
    if (json) {
        nlohmann::json out;
        out["volumes"] = nlohmann::json::array();
        // Numbers run from 1 in list order, the same numbering FindVolumeForCommand checks
        // --volume against.
        int number = 0;
        for (const auto& v : list) {
            auto [first, boot] = StartAndBootSector(*v, scan.announced);
            auto it = scan.announced.find(v.get());
            out["volumes"].push_back({{"number", ++number},
                                      {"name", it == scan.announced.end() ? "" : it->second.name},
                                      {"start", first},
                                      {"bootSector", boot},
                                      {"fatType", v->fatType},
                                      {"fileSystem", FileSystemOf(*v)},
                                      {"totalSectors", v->totalSectors},
                                      {"size", VolumeRowSizeText(v->totalSectors)},
                                      {"sectorsPerCluster", v->sectorsPerCluster},
                                      {"sectorSize", v->bytesPerSector},
                                      {"fatSectors", v->fatSectors},
                                      {"dataStart", v->dataStart}});
        }
        // An aborted scan is reported in the JSON too, and the exit below is still Failed.
        out["aborted"] = scan.aborted;
        std::cout << out.dump(2) << "\n";
        MarkResultPrinted();
    } else {
        // The table's start column shows the announced boot sector, while JSON shows both it and
        // the volume's first sector.
        std::printf("%-4s %-20s %-22s %-12s %s\n", "No.", "Logical Drive(s)",
                    "Partition Start Sector", "File System", "Size");
        int number = 0;
        for (const auto& v : list) {
            auto [first, boot] = StartAndBootSector(*v, scan.announced);
            (void)first;
            auto it = scan.announced.find(v.get());
            // Volumes too large to announce are listed without a name.
            std::string name = it == scan.announced.end() ? "-" : it->second.name;
            std::printf("%-4d %-20s %-22llu %-12s %s\n", ++number, name.c_str(),
                        static_cast<unsigned long long>(boot), FileSystemOf(*v),
                        VolumeRowSizeText(v->totalSectors).c_str());
        }
    }
    // The partial list is printed before this, so a stopped scan still shows its findings but
    // exits as failed.
    if (scan.aborted) {
        ReportError("scanning was stopped; the volumes found so far are listed\n");
        return Failed;
    }
    return Done;
}
} // namespace

// Binds into o and previous by reference, so both must outlive parsing. --start and --end go
// through option functions that assign only when given, leaving o.start and o.end empty otherwise
// so RunScan keeps the default range ends.
void AddVolumeSearchOptions(CLI::App& command, VolumeSearchOptions& o, bool& previous) {
    command.add_flag("--previous", previous,
                     "Work on the previous file system the folder search finds on the volume "
                     "(a card formatted again with another cluster size)");
    // The current o.mode is shown in the help as the default; the check rejects anything but the
    // three words at parse time.
    command
        .add_option("--mode", o.mode,
                    "How the volume is found: 'table' (the partition table), 'scan' (a lost-volume "
                    "scan; --volume then numbers the scan's list, as 'qnfat scan' shows it), or "
                    "'auto' (the table, and a scan when it is damaged and --yes is given)")
        ->check(CLI::IsMember({"auto", "table", "scan"}))
        ->capture_default_str();
    command.add_option("--scan", o.scan, "The scan to run: 'quick' or 'thorough'")
        ->check(CLI::IsMember({"quick", "thorough"}))
        ->capture_default_str();
    command.add_option_function<std::uint64_t>(
        "--start", [&o](const std::uint64_t& v) { o.start = v; },
        "First sector of the scan (default 0)");
    command.add_option_function<std::uint64_t>(
        "--end", [&o](const std::uint64_t& v) { o.end = v; },
        "Last sector of the scan (default: the size of the source)");
    // Read only when ProcessingNext asks about a damaged table; other steps ignore it.
    command.add_flag("--yes", o.yes,
                     "Answer Yes to \"Partition Table is Damaged. Do you wish to scan for logical "
                     "drives?\"");
}

// Returns an exit code, TableVolumeList when the partition table path goes on, or
// ScannedVolumeChosen after a scanned volume is selected and its start and size stored;
// BuildTreeForCommand returns any result >= 0 directly and tells the two markers apart otherwise.
int FindVolumeForCommand(const SourceOptions& options, std::optional<int> volume, Session& session,
                         ConsoleSink& sink) {
    const VolumeSearchOptions& o = options.search;
    NextDecision next = ProcessingNext(session, ModeFrom(o.mode));
    if (next.step == NextStep::VolumeList)
        return TableVolumeList;
    // Without --yes the damaged-table question has no answer, so the command fails; with it the
    // answer is echoed and control falls through to the scan.
    if (next.step == NextStep::AskDamagedTable) {
        std::fprintf(stderr, "%s\n", Texts::PartitionTableDamagedAsk);
        if (!o.yes) {
            ReportError("answer with --yes, or choose --mode scan\n");
            return Failed;
        }
        std::fprintf(stderr, "Yes (--yes)\n");
    }

    // Every step other than VolumeList reaches this scan: --mode scan, or a damaged table answered
    // with --yes.
    ScanResult scan = RunScan(
        session, sink, o.scan == "thorough" ? ScanKind::Thorough : ScanKind::Quick, o.start, o.end);
    if (scan.exitCode >= 0)
        return scan.exitCode;
    // Unlike the scan command, a stopped scan is not fatal here: the choice is made from the
    // volumes found so far.
    if (scan.aborted)
        ReportError("scanning was stopped; going on with the volumes found so far\n");

    const auto& list = session.volumes.ScanVolumeList;
    // The default 1 is used only when the list holds exactly one volume; e.g. a list of three
    // without --volume fails below, and --volume 4 on it is out of range.
    int number = 1;
    if (volume) {
        number = *volume;
        if (number < 1 || static_cast<std::size_t>(number) > list.size()) {
            ReportError("the scan found no volume number %d on %s (see 'qnfat scan')\n", number,
                        options.source.c_str());
            return Failed;
        }
    } else if (list.size() != 1) {
        ReportError(list.empty() ? "the scan found no FAT16/FAT32 volume on %s\n"
                                 : "the scan found several volumes on %s; choose one with "
                                   "--volume N (see 'qnfat scan')\n",
                    options.source.c_str());
        return Failed;
    }
    // CurrentVolume is read after SelectScannedVolume; the start stored below is the volume's
    // first sector, not where its boot sector was announced.
    SelectScannedVolume(session, number);
    const LogicalDrive& v = *session.volumes.CurrentVolume;
    auto [first, boot] = StartAndBootSector(v, scan.announced);
    (void)boot;
    session.volumes.SelectedPartitionStart = first;
    session.volumes.SelectedSizeSectors = v.totalSectors;
    // Recomputed after the selection so the sink's log context follows the chosen volume.
    sink.context = LogContextFor(session);
    return ScannedVolumeChosen;
}

namespace {
// A static object: its constructor appends this factory to Commands() during static
// initialisation, before the command line is built.
const CommandRegistration scanCommand([](CLI::App& app, SourceOptions& options) {
    auto* cmd = app.add_subcommand("scan", "Look for lost FAT volumes (quick or thorough scan)");
    // The values live in shared_ptrs because the flags write into them during parsing, after this
    // factory has returned, and the run function reads them later; both hold a reference so they
    // stay alive.
    auto thorough = std::make_shared<bool>(false);
    auto quick = std::make_shared<bool>(false);
    auto json = std::make_shared<bool>(false);
    auto start = std::make_shared<std::optional<std::uint64_t>>();
    auto end = std::make_shared<std::optional<std::uint64_t>>();
    cmd->add_option("SOURCE", options.source, "Image file, block device, disk:N or drive:X")
        ->required();
    auto* q =
        cmd->add_flag("--quick", *quick, "Probe cylinder and 1 MiB boundaries for boot sectors");
    auto* t = cmd->add_flag("--thorough", *thorough,
                            "Read every sector; rebuild volumes whose boot sectors are gone");
    // Giving both --quick and --thorough is a parse error.
    q->excludes(t);
    cmd->add_option_function<std::uint64_t>(
        "--start", [start](const std::uint64_t& v) { *start = v; },
        "First sector of the scan (default 0)");
    cmd->add_option_function<std::uint64_t>(
        "--end", [end](const std::uint64_t& v) { *end = v; },
        "Last sector of the scan (default: the size of the source)");
    cmd->add_flag("--json", *json, "Print JSON");
    // Runs after this subcommand is parsed; having neither flag raises RequiredError, so exactly
    // one scan kind reaches RunScanCommand.
    cmd->callback([q, t] {
        if (q->count() == 0 && t->count() == 0)
            throw CLI::RequiredError("--quick or --thorough");
    });
    // options is captured by reference, so the SourceOptions given to the factory must outlive the
    // returned function; *thorough alone selects the kind.
    return std::function<int()>([&options, quick, thorough, start, end, json] {
        (void)quick; // the --quick flag writes into it while the command line is parsed
        return RunScanCommand(options, *thorough, *start, *end, *json);
    });
});
} // namespace

} // namespace qnfat::cli
