// The disks, image and clone commands.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Registry.h"
#include "core/Session.h"
#include "disk/DriveEnumeration.h"
#include "flow/CopyOperation.h"
#include "flow/DiskItems.h"
#include "imaging/CloneDisk.h"
#include "imaging/DestinationCheck.h"
#include "imaging/ImagingTexts.h"

namespace qnfat::cli {

namespace {

// The failure is shown as a message already; its log row would say it twice.
class CopyConsole : public ConsoleSink {
  public:
    // Only CopyFailed notices are dropped; every other notice goes to the normal console output.
    void OnNotice(const Notice& n) override {
        if (n.code == CopyFailed)
            return;
        ConsoleSink::OnNotice(n);
    }
};

// What a SOURCE or DEST argument names: "disk:N", "drive:X" or a path.
struct Named {
    std::string path; // the device or file
    // Stays -1 for drive: and path arguments; SetSourceContext uses this to choose between logging
    // a disk and logging a path.
    int disk = -1;    // N for "disk:N"
    // The serial of disk N; it stays empty for other forms or when no enumerated disk has that
    // number.
    std::string serial;
};

// Fills `out` from the argument. It returns false, with the reason on stderr, when no device path
// results.
bool Resolve(const std::string& arg, const DeviceTree& tree, Named& out) {
    std::string error;
    if (arg.rfind("disk:", 0) == 0) {
        const std::string digits = arg.substr(5);
        // Allows at most three digits and a value of at most 127, so 128 + N fits in a uint8_t.
        // The digit test runs first, so std::stoi cannot throw. For example, "disk:128" is refused
        // and "disk:007" gives disk 7.
        if (digits.empty() || digits.size() > 3 ||
            digits.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(digits) > 127) {
            std::fprintf(stderr, "qnfat: %s names no disk (see 'qnfat disks')\n", arg.c_str());
            return false;
        }
        out.disk = std::stoi(digits);
        // The drive code is 128 + N (disk:2 gives 130). On failure the path stays empty and
        // `error` holds the reason.
        out.path =
            DevicePathForDriveCode(static_cast<std::uint8_t>(128 + out.disk), "", tree, &error);
        // Lists the disks again only to copy the serial of the matching number.
        for (const PhysicalDisk& d : EnumeratePhysicalDisks(tree).disks)
            if (d.number == out.disk)
                out.serial = d.serialNumber;
    } else if (arg.rfind("drive:", 0) == 0 && arg.size() == 7) {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[6])));
        // Lower case is accepted through toupper. 'A' itself is refused, and C gives drive code 2.
        if (letter > 'A' && letter <= 'Z')
            out.path =
                DevicePathForDriveCode(static_cast<std::uint8_t>(letter - 'A'), "", tree, &error);
        else
            error = "there is no drive " + arg.substr(6);
    } else {
        // Any other text is used as a path just as given; it is not checked here.
        out.path = arg;
    }
    if (out.path.empty()) {
        std::fprintf(stderr, "qnfat: %s\n", error.c_str());
        return false;
    }
    return true;
}

// A disk source is logged by number and serial, any other source by its path.
void SetSourceContext(LogContext& c, const Named& source) {
    if (source.disk >= 0) {
        c.disk = source.disk;
        c.serial = source.serial;
    } else {
        c.sourcePath = source.path;
    }
}

// For example, Plural(1, "file", "files") gives "1 file" and 0 gives "0 files".
std::string Plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Runs the worker body with Ctrl-C as the abort, prints the outcome and
// returns the exit code.
int RunCopy(CopyOperation& op, Session& session, CopyConsole& sink,
            const std::function<CopyResult(RunContext&)>& copy, const std::string& badList,
            const std::string& verb, const std::string& from, const std::string& to) {
    std::string refusal;
    // Start can refuse the operation; the refusal is reported and nothing is copied.
    if (!op.Start(&refusal)) {
        ReportError("%s", refusal.c_str());
        return Failed;
    }
    CopyResult r;
    {
        // The copy stops at the next chunk; what was read is written.
        InterruptStops stops(session.run.stop);
        // The scope limits Ctrl-C-as-abort to the worker run; once it returns, the outcome is
        // printed whatever happened.
        r = op.RunWorker(copy, badList);
    }
    // The progress bar is cleared first so the summary lines do not mix with it.
    sink.ClearBar();

    std::printf("%s %llu of %llu sectors (%llu bytes) from %s to %s\n", verb.c_str(),
                static_cast<unsigned long long>(r.written),
                static_cast<unsigned long long>(r.count),
                static_cast<unsigned long long>(r.written * SectorBytes), from.c_str(), to.c_str());
    // Named only when it was written: a list that could not be made lists nothing.
    const std::string listed =
        r.badListWritten ? " (listed in " + badList + ")" : " (no list was written)";
    std::printf("%s replaced by the bad-sector marker%s; %s read on a retry\n",
                Plural(r.badSectors.size(), "unreadable sector", "unreadable sectors").c_str(),
                listed.c_str(), Plural(r.retriedSectors, "sector", "sectors").c_str());
    // A stopped or incomplete copy returns Failed even though the part already written stays.
    return r.completed ? Done : Failed;
}

// A single instance is shared by the disks, image and clone subcommands.
struct CopyArgs {
    std::string source, destination, badList;
    bool yes = false;
    // Replay of a recorded device tree (tests); hidden.
    std::string sysRoot = "/sys", devRoot = "/dev", udevRoot = "/run/udev";
    std::string mountInfo = "/proc/self/mountinfo";
    DeviceTree Tree() const { return {sysRoot, devRoot, udevRoot}; }
};

void AddTreeOptions(CLI::App* cmd, CopyArgs& a) {
    // An empty group hides these test-only options from --help.
    cmd->add_option("--sys-root", a.sysRoot)->group("");
    cmd->add_option("--dev-root", a.devRoot)->group("");
    cmd->add_option("--udev-root", a.udevRoot)->group("");
    cmd->add_option("--mountinfo", a.mountInfo)->group("");
}

// False (with the reason on stderr) when the image file or the bad-sector list
// would be written onto storage the source is kept on. The engine checks the
// image again when it creates it; this check also sees a replayed device tree.
bool RefuseOutputsOnSource(const std::string& source, const std::string& image,
                           const std::string& badList, const CopyArgs& a) {
    // The image is checked only when one is named; RunClone passes "". The list is checked only if
    // the image passed, so at most one refusal is printed.
    std::string refusal =
        image.empty() ? "" : CheckImageDestination(source, image, a.Tree(), a.mountInfo);
    if (refusal.empty()) {
        refusal = CheckOutputFile(source, badList, "The bad-sector list", a.Tree(), a.mountInfo);
        if (!refusal.empty())
            refusal += " Name another place with --bad-list FILE.";
    }
    if (refusal.empty())
        return true;
    std::fprintf(stderr, "qnfat: %s\n", refusal.c_str());
    return false;
}

// The steps run in this order: resolve the source, open it, size it, refuse outputs on the source,
// check free space, then copy.
int RunImage(const SourceOptions& options, const CopyArgs& a) {
    Session session;
    if (options.verbose)
        session.debug.Enable();
    Named source;
    if (!Resolve(a.source, a.Tree(), source))
        return Failed;
    std::string error;
    auto file = FileSource::Open(source.path, &error);
    if (!file) {
        std::fprintf(stderr, "qnfat: %s\n", error.c_str());
        ExplainDiskRights(source.path);
        return Failed;
    }
    session.DriveSizeSectors = file->SizeSectors();
    session.ImagingFilePath = a.destination;
    // Without --bad-list the path is derived from the image path.
    const std::string badList =
        a.badList.empty() ? DefaultBadListPath(a.destination, CopyKind::Image) : a.badList;
    // Neither the image nor its bad-sector list may land on the source.
    if (!RefuseOutputsOnSource(source.path, a.destination, badList, a))
        return Failed;

    // When FreeBytesFor gives no value, the space check is skipped. The integer division rounds
    // down: 1,000,000 free bytes allows 1953 sectors.
    auto free = FreeBytesFor(a.destination);
    if (free && session.DriveSizeSectors > *free / 512) {
        // The question text is printed even with --yes; without --yes the command stops after it.
        std::fprintf(stderr, "%s\n", ImagingTexts::PartialImagingQuestion);
        if (!a.yes) {
            std::fprintf(stderr,
                         "qnfat: %s needs %llu bytes and its folder has %llu free; run again with "
                         "--yes to write a partial image\n",
                         a.destination.c_str(),
                         static_cast<unsigned long long>(session.DriveSizeSectors * SectorBytes),
                         static_cast<unsigned long long>(*free));
            return Failed;
        }
    }

    CopyConsole sink;
    sink.verbose = options.verbose;
    SetSourceContext(sink.context, source);
    sink.context.imagePath = a.destination;
    CopyOperation op(CopyKind::Image, session, sink);
    // Captures by reference; the copy runs inside RunCopy while these locals still live.
    auto copy = [&](RunContext& run) {
        ImageRequest request{*file,   source.path,   a.destination, session.DriveSizeSectors,
                             badList, &session.debug};
        return ImageDisk(request, run);
    };
    return RunCopy(op, session, sink, copy, badList, "Imaged", source.path, a.destination);
}

// Both arguments are resolved against the same tree, and the conflict check runs before either
// device is opened.
int RunClone(const SourceOptions& options, const CopyArgs& a) {
    Session session;
    if (options.verbose)
        session.debug.Enable();
    const DeviceTree tree = a.Tree();
    Named source, dest;
    if (!Resolve(a.source, tree, source) || !Resolve(a.destination, tree, dest))
        return Failed;
    // Refused whatever the answer: the same disk, an overlap, a disk in use.
    std::string conflict = CheckCloneDestination(source.path, dest.path, tree, a.mountInfo);
    if (!conflict.empty()) {
        std::fprintf(stderr, "qnfat: %s\n", conflict.c_str());
        return Failed;
    }
    const std::string badList =
        a.badList.empty() ? DefaultBadListPath(dest.path, CopyKind::Clone) : a.badList;
    if (!RefuseOutputsOnSource(source.path, "", badList, a))
        return Failed;
    std::string error;
    auto file = FileSource::Open(source.path, &error);
    // The destination is opened only when the source opened, so `error` then holds the
    // destination's reason and ExplainDiskRights receives whichever path failed.
    auto destSize = file ? FileSource::Open(dest.path, &error) : nullptr; // measured read-only
    if (!file || !destSize) {
        std::fprintf(stderr, "qnfat: %s\n", error.c_str());
        ExplainDiskRights(file ? dest.path : source.path);
        return Failed;
    }
    session.DriveSizeSectors = file->SizeSectors();
    session.DestinationSizeSectors = destSize->SizeSectors();
    // The measuring handle is released before the clone writes to the destination.
    destSize.reset();
    const std::uint64_t count =
        CloneSectorCount(session.DriveSizeSectors, session.DestinationSizeSectors);
    bool smaller = session.DriveSizeSectors > session.DestinationSizeSectors;
    if (smaller)
        std::fprintf(stderr, "%s\n%s\n", ImagingTexts::DestinationSmaller,
                     ImagingTexts::ContinuePartialClone);
    // Without --yes the command returns Usage, not Failed, after saying how many sectors would be
    // overwritten.
    if (!a.yes) {
        std::fprintf(stderr,
                     "qnfat: cloning writes %llu sectors over %s from its sector 0%s; everything "
                     "there is lost. Run again with --yes to clone.\n",
                     static_cast<unsigned long long>(count), dest.path.c_str(),
                     smaller ? " (all the destination holds)" : "");
        return Usage;
    }
    CopyConsole sink;
    sink.verbose = options.verbose;
    SetSourceContext(sink.context, source);
    // The destination is logged by number and serial or by path, in the same way as the source.
    if (dest.disk >= 0) {
        sink.context.destinationDisk = dest.disk;
        sink.context.destinationSerial = dest.serial;
    } else {
        sink.context.destinationPath = dest.path;
    }
    CopyOperation op(CopyKind::Clone, session, sink);
    auto copy = [&](RunContext& run) {
        CloneRequest request{*file,   source.path,    dest.path, count,
                             badList, &session.debug, tree,      a.mountInfo};
        return CloneDisk(request, run);
    };
    return RunCopy(op, session, sink, copy, badList, "Cloned", source.path, dest.path);
}

int RunDisks(const CopyArgs& a, bool json) {
    DiskEnumeration found = EnumeratePhysicalDisks(a.Tree());
    if (!found.error.empty()) {
        std::fprintf(stderr, "qnfat: the physical disks could not be listed: %s\n",
                     found.error.c_str());
        return Failed;
    }
    // Empty lines from PropertyBlock are left out of both the text and the JSON output.
    auto lines = [](const PhysicalDisk& d) {
        std::vector<std::string> out;
        for (std::string& line : PropertyBlock(d))
            if (!line.empty())
                out.push_back(std::move(line));
        return out;
    };
    if (json) {
        nlohmann::json out;
        // Records which source the listing came from: udev or sysfs.
        out["source"] = found.usedUdev ? "udev" : "sysfs";
        out["disks"] = nlohmann::json::array();
        for (const PhysicalDisk& d : found.disks)
            out["disks"].push_back({{"number", d.number},
                                    {"driveCode", 128 + d.number},
                                    {"name", DiskItemText(d)},
                                    {"device", d.devicePath},
                                    {"sizeBytes", d.sizeBytes},
                                    {"totalSectors", d.totalSectors},
                                    {"totalCylinders", d.totalCylinders},
                                    {"totalHeads", d.totalHeads},
                                    {"model", d.model},
                                    {"interface", d.interfaceType},
                                    {"bus", d.bus},
                                    {"mediaType", d.mediaType},
                                    {"removable", d.removable},
                                    {"serialNumber", d.serialNumber},
                                    {"firmware", d.firmware},
                                    {"properties", lines(d)}});
        // The replace handler swaps invalid UTF-8 in device strings for a replacement character
        // instead of throwing.
        std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        return Done;
    }
    // With no disks, text output says so, while JSON output gives an empty "disks" array.
    if (found.disks.empty())
        std::printf("No physical disks found.\n");
    for (const PhysicalDisk& d : found.disks) {
        std::printf("%s  %s%s%s\n", DiskItemText(d).c_str(), d.devicePath.c_str(),
                    d.model.empty() ? "" : "  ", d.model.c_str());
        for (const std::string& line : lines(d))
            std::printf("    %s\n", line.c_str());
        std::printf("\n");
    }
    return Done;
}

const CommandRegistration imagingCommands([](CLI::App& app, SourceOptions& options) {
    // The shared_ptr keeps the arguments alive for the runner, which outlives this factory call.
    auto a = std::make_shared<CopyArgs>();
    auto json = std::make_shared<bool>(false);

    auto* disks = app.add_subcommand("disks", "List the physical disks with their properties");
    disks->add_flag("--json", *json, "Print the disks as JSON");
    AddTreeOptions(disks, *a);

    auto* image = app.add_subcommand(
        "image", "Copy every sector of a disk or image into an image file (.qn3)");
    image->add_option("SOURCE", a->source, "disk:N, drive:X, a block device or an image file")
        ->required();
    image->add_option("OUT", a->destination, "The image file to create (replaced if it exists)")
        ->required();
    image->add_option("--bad-list", a->badList,
                      "Where to list the sectors that could not be read (default OUT.bad, or "
                      "qnfat-image-NAME.bad in the current folder for a device)");
    image->add_flag("--yes", a->yes, "Write a partial image when the folder has too little room");
    AddTreeOptions(image, *a);

    auto* clone = app.add_subcommand("clone", "Copy every sector of a disk onto another disk");
    clone->add_option("SOURCE", a->source, "disk:N, drive:X, a block device or an image file")
        ->required();
    clone
        ->add_option("DEST", a->destination,
                     "disk:N or a block device (or an existing file standing for a disk)")
        ->required();
    clone->add_option("--bad-list", a->badList,
                      "Where to list the sectors that could not be read (default "
                      "qnfat-clone-NAME.bad in the current folder, or DEST.bad for a file)");
    clone->add_flag("--yes", a->yes, "Overwrite DEST (required)");
    AddTreeOptions(clone, *a);

    // Clone is the fallback, because the runner is only called for a subcommand that was parsed.
    // `options` lives in main, so capturing it by reference holds.
    return std::function<int()>([&options, a, json, disks, image] {
        if (disks->parsed())
            return RunDisks(*a, *json);
        if (image->parsed())
            return RunImage(options, *a);
        return RunClone(options, *a);
    });
});

} // namespace

} // namespace qnfat::cli
