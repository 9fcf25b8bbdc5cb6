// The open command and --save-scan: results saved as a scan information file
// and worked from later without scanning the source again.
#include <atomic>
#include <cstdio>
#include <sys/stat.h>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Registry.h"
#include "core/Session.h"
#include "scaninfo/ScanInfo.h"
#include "tracer/TracedSaving.h"
#include "tracer/Tracer.h"

namespace qnfat::cli {

namespace {

enum class OpenAction { Tree, Recover, CarveList, CarveSave };

// Filled by the parser of open and its nested subcommands; json is shared by tree, carve-list and
// carve-save, while recover keeps its own flag in recover.
struct OpenOptions {
    std::string file;
    std::string source;
    bool json = false;
    RecoverOptions recover;
    std::string out; // carve-save
};

// Loads the saved results, checks that their kind suits the action, attaches the source when
// needed, then lists or saves; each failure returns before the next step.
int RunOpen(const SourceOptions& options, const OpenOptions& o, OpenAction action) {
    Session session;
    if (options.verbose)
        session.debug.Enable();
    ConsoleSink sink;
    sink.verbose = options.verbose;
    if (!OpenScanInfo(session, o.file, sink))
        return Failed;
    // A TracerMode of 1 marks traced results, which only carve-list and carve-save accept, while
    // tree and recover accept only the others; e.g. tree on traced results returns Usage.
    const bool tracer = session.run.TracerMode.load() == 1;
    const bool wantsTracer = action == OpenAction::CarveList || action == OpenAction::CarveSave;
    if (tracer != wantsTracer) {
        std::fprintf(stderr,
                     tracer ? "qnfat: %s holds Ziza Ruvize results; use carve-list or carve-save\n"
                            : "qnfat: %s holds FAT results; use tree or recover\n",
                     o.file.c_str());
        return Usage;
    }
    // Only saving reads the source; a listing needs none unless one is named.
    if (action == OpenAction::Recover || action == OpenAction::CarveSave || !o.source.empty()) {
        std::string error;
        // A named source is attached even for listings, and failing to attach it is then fatal
        // too; ImageNotNamed adds the hint to pass --source.
        if (ScanSourceResult r = AttachScanSource(session, o.source, &error);
            r != ScanSourceResult::Attached) {
            std::fprintf(stderr, "qnfat: %s%s\n", error.c_str(),
                         r == ScanSourceResult::ImageNotNamed ? "; give the image (--source IMAGE)"
                                                              : "");
            return Failed;
        }
    }
    switch (action) {
    case OpenAction::Tree:
        return PrintTree(session, o.file, o.json);
    case OpenAction::Recover:
        // The saved geometry is checked against the attached drive's size before any file is read
        // through it.
        if (!GeometryIsUsable(*session.volumes.CurrentVolume, session.DriveSizeSectors)) {
            std::fprintf(stderr, "qnfat: the volume recorded in %s has an unusable geometry\n",
                         o.file.c_str());
            return Failed;
        }
        return RecoverFromTree(session, sink, o.recover);
    case OpenAction::CarveList:
    case OpenAction::CarveSave: {
        TraceResult traced;
        // No scan runs here, so the whole drive size stands for both the scanned and the tested
        // sector counts; only the traced file count comes from the loaded tree.
        traced.scanSectorCount = session.DriveSizeSectors;
        traced.sectorsTested = session.DriveSizeSectors;
        traced.tracedFiles = CountTracedFiles(session.TracedTreeRoot);
        if (action == OpenAction::CarveList) {
            // A null save result and an empty folder make this a pure listing.
            PrintTracedResults(session.TracedTreeRoot, traced, nullptr, "", o.json);
            return Done;
        }
        TracedSaveResult saved = SaveAllTracedLocal(session, sink, o.out);
        PrintTracedResults(session.TracedTreeRoot, traced, &saved, o.out, o.json);
        return TracedSaveExit(saved);
    }
    }
    // Reached only with a value outside the four actions.
    return Usage;
}

const CommandRegistration openCommand([](CLI::App& app, SourceOptions& options) {
    auto* cmd = app.add_subcommand(
        "open", "Work from a saved scan information file (.qs3 or .qf3) without scanning again");
    // Shared so the parser's bindings, written while parsing, and the run function see one object
    // after this factory returns.
    auto o = std::make_shared<OpenOptions>();
    // Tree is the default; the callback of whichever nested subcommand was given overwrites it
    // after parsing, and require_subcommand(1) below demands exactly one.
    auto action = std::make_shared<OpenAction>(OpenAction::Tree);
    cmd->add_option("FILE", o->file, "Scan information file saved with --save-scan")->required();
    cmd->add_option("--source", o->source,
                    "The image or device the scan was made of (needed when it was an image)");
    cmd->require_subcommand(1);
    // Lets options of open, such as --source, also appear after the nested subcommand's name.
    cmd->fallthrough();

    auto* tree = cmd->add_subcommand("tree", "Print the saved folder tree");
    tree->add_flag("--json", o->json, "Print JSON");
    tree->callback([action] { *action = OpenAction::Tree; });

    auto* recover = cmd->add_subcommand(
        "recover", "Save files of the saved tree, read through the saved working FAT");
    recover->add_option("--out", o->recover.out, "Destination folder (files go below #DR)")
        ->required();
    recover->add_option("--select", o->recover.select,
                        "Save only entries whose name (or path, when the pattern holds '/') "
                        "matches; * and ? are wildcards");
    recover->add_flag("--ignore-case", o->recover.ignoreCase, "Match patterns without case");
    recover->add_flag("--deleted-only", o->recover.deletedOnly, "Save only deleted files");
    recover->add_flag("--skip-overwritten", o->recover.skipOverwritten,
                      "Leave out deleted files whose clusters now hold other files");
    recover->add_flag("--json", o->recover.json, "Print the saved files as JSON");
    recover->callback([action] { *action = OpenAction::Recover; });

    auto* list = cmd->add_subcommand("carve-list", "List the saved traced files");
    list->add_flag("--json", o->json, "Print JSON");
    list->callback([action] { *action = OpenAction::CarveList; });

    auto* save = cmd->add_subcommand("carve-save", "Save the traced files below DIR/#DR");
    save->add_option("--out", o->out, "Destination folder")->required();
    save->add_flag("--json", o->json, "Print JSON");
    save->callback([action] { *action = OpenAction::CarveSave; });

    // options is captured by reference and must outlive the returned function.
    return std::function<int()>([&options, o, action] { return RunOpen(options, *o, *action); });
});
} // namespace

// The extension follows the kind of results; the check wants the path longer than it, so 'run.qs3'
// passes for FAT commands while '.qs3' alone and 'run.qf3' are rejected.
void AddSaveScanOption(CLI::App& command, std::string& path, bool tracer) {
    const char* ext = tracer ? ".qf3" : ".qs3";
    command
        .add_option("--save-scan", path,
                    tracer ? "Also save the traced files' tree as a scan information file (.qf3)"
                           : "Also save the volume list, tree and working FAT as a scan "
                             "information file (.qs3)")
        ->check([ext](const std::string& value) -> std::string {
            // Opening goes by the extension; another one could not be reopened.
            if (value.size() > 4 && value.compare(value.size() - 4, 4, ext) == 0)
                return {};
            return std::string("the scan information file must end in ") + ext;
        });
}

// Called before any work so a bad path fails early; an empty path means no save was asked and
// passes.
bool SaveScanPathUsable(const std::string& path, const std::string& source) {
    if (path.empty())
        return true;
    // Saved results are worth keeping: an older scan is never replaced unasked.
    struct stat st {};
    // lstat does not follow links, so an existing entry of any kind, a dangling link included,
    // blocks the save.
    if (::lstat(path.c_str(), &st) == 0) {
        std::fprintf(stderr,
                     "qnfat: cannot save the scan information to %s: the file exists; remove it "
                     "or give another name\n",
                     path.c_str());
        return false;
    }
    // Creating the file now shows whether the folder and rights allow it, with the reason in
    // error.
    FileOutput probe;
    std::string error;
    if (probe.Create(path, source, &error))
        return true;
    std::fprintf(stderr, "qnfat: cannot save the scan information to %s: %s\n", path.c_str(),
                 error.c_str());
    return false;
}

int SaveScanForCommand(Session& session, ConsoleSink& sink, const std::string& path) {
    if (path.empty())
        return Done;
    return SaveScanInfo(session, path, sink) ? Done : Failed;
}

} // namespace qnfat::cli
