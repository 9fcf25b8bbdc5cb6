// The recover command: build the tree, pick what to save, save it to a folder.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/FtpOptions.h"
#include "cli/Registry.h"
#include "cli/VolumeSearch.h"
#include "core/Session.h"
#include "fat/Extraction.h"
#include "fat/LocalFolder.h"
#include "fat/Selection.h"
#include "flow/SavingOperations.h"
#include "remote/RemoteSaving.h"

namespace qnfat::cli {

namespace {

struct Pattern {
    // When byPath is set, the pattern is matched against the path from the root instead of the
    // bare name.
    std::u16string text;
    bool byPath;
};

// Checks every entry that a pattern selects; a selected folder selects all below.
void SelectByPatterns(DirNode& list, const std::u16string& prefix,
                      const std::vector<Pattern>& patterns, bool ignoreCase) {
    for (DirNode& n : list.children) {
        // List-head entries are never matched or descended into.
        if (n.isListHead)
            continue;
        std::u16string path = prefix.empty() ? n.name : prefix + u"/" + n.name;
        bool hit = false;
        for (const Pattern& p : patterns)
            if (WildcardMatch(p.byPath ? path : n.name, p.text, ignoreCase))
                hit = true;
        // A hit is checked with everything below it and is not searched further; a miss is
        // searched only when it has children.
        if (hit)
            SetChecked(n, true);
        else if (!n.children.empty())
            SelectByPatterns(n, path, patterns, ignoreCase);
    }
}

// Leaves out the files whose data now belongs to another file.
void UncheckOverwritten(DirNode& list) {
    for (DirNode& n : list.children) {
        if (n.isListHead)
            continue;
        // Only files are unchecked; folders keep their state.
        if (!n.IsFolder() && n.IsOverwritten())
            n.checked = 0;
        if (!n.children.empty())
            UncheckOverwritten(n);
    }
}

// Keeps only deleted files checked; folders are made on the way to them.
void KeepDeletedOnly(DirNode& list) {
    for (DirNode& n : list.children) {
        if (n.isListHead)
            continue;
        // Folders are unchecked too; only deleted files stay checked.
        if (n.IsFolder() || !n.IsDeleted())
            n.checked = 0;
        if (!n.children.empty())
            KeepDeletedOnly(n);
    }
}

std::string Plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}
} // namespace

int RunRecover(const SourceOptions& options, std::optional<int> volume, const RecoverOptions& r) {
    Session session;
    ConsoleSink sink;
    // A destination that cannot take the files is said now, not after the search.
    if (!r.ftp.Used()) {
        // Only a local folder is checked here; the FTP options were already checked by their own
        // parse callback.
        if (std::string problem = DestinationFolderProblem(r.out); !problem.empty()) {
            ReportError("%s", problem.c_str());
            return Failed;
        }
    }
    sink.interruptNote = "qnfat: the folder search was stopped; saving what was found; Ctrl-C "
                         "again stops the saving\n";
    // A result of 0 or more ends the command with that code; a negative one goes on to the saving.
    if (int rc = BuildTreeForCommand(options, volume, session, sink); rc >= 0)
        return rc;
    return RecoverFromTree(session, sink, r);
}

int RecoverFromTree(Session& session, ConsoleSink& sink, const RecoverOptions& r) {
    DirNode& root = *session.DirTreeRoot;

    // Any selection option switches to saving only checked entries; otherwise everything in the
    // tree is saved.
    bool checkedOnly = !r.select.empty() || r.deletedOnly || r.skipOverwritten;
    if (checkedOnly) {
        // Everything is cleared first. Without --select everything is then checked, and the
        // filters below only remove entries.
        SetChecked(root, false);
        if (r.select.empty()) {
            SetChecked(root, true);
        } else {
            std::vector<Pattern> patterns;
            for (const std::string& s : r.select)
                patterns.push_back({Utf8ToUtf16(s), s.find('/') != std::string::npos});
            SelectByPatterns(root, u"", patterns, r.ignoreCase);
        }
        // The order is: select, then deleted only, then skip overwritten. Each step can only
        // uncheck.
        if (r.deletedOnly)
            KeepDeletedOnly(root);
        if (r.skipOverwritten)
            UncheckOverwritten(root);
    }

    SaveResult result;
    std::string where = r.out;
    if (r.ftp.Used()) {
        auto settings = SettingsFrom(r.ftp);
        // Settings that cannot be made return Usage; the reason has already been printed.
        if (!settings)
            return Usage;
        FtpDestination dest(*settings);
        if (!ConnectForSaving(dest, sink))
            return Failed;
        where = "ftp://" + settings->host + dest.FtpBaseDirectory();
        RemoteSavingOperation op(session, sink, dest, checkedOnly ? 2 : 1);
        if (!RunOperation(op, session))
            return Failed;
        result = op.Result().tree;
        sink.ClearBar();
        // Listed after the bar is cleared, so the names stand on their own lines.
        ReportLeftBehind(dest);
    } else {
        LocalFolderDestination dest(r.out);
        SavingOperation op(session, sink, dest, checkedOnly);
        if (!RunOperation(op, session))
            return Failed;
        result = op.Result();
    }
    sink.ClearBar();

    if (r.json) {
        nlohmann::json out;
        out["saved"] = nlohmann::json::array();
        for (const SavedItem& item : result.items)
            out["saved"].push_back({{"source", item.source},
                                    {"output", item.output},
                                    {"folder", item.folder},
                                    {"deleted", item.deleted},
                                    {"size", item.size},
                                    {"status", item.status}});
        out["summary"] = {{"files", result.files},
                          {"folders", result.folders},
                          {"bytes", result.bytes},
                          {"filesWithUnreadableClusters", result.filesWithUnreadableClusters},
                          {"incompleteFiles", result.incompleteFiles},
                          {"overwrittenFiles", result.overwrittenFiles},
                          {"notWhole", result.notWhole},
                          {"deletedFiles", result.deletedFiles},
                          {"failedItems", result.failedItems},
                          {"aborted", result.aborted},
                          {"error", result.error}};
        std::puts(out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        // Marks the result as printed, so main does not add an error object to stdout.
        MarkResultPrinted();
    } else {
        std::printf("Saved %s (%llu bytes) and %s to %s\n",
                    Plural(result.files, "file", "files").c_str(),
                    static_cast<unsigned long long>(result.bytes),
                    Plural(result.folders, "folder", "folders").c_str(), where.c_str());
        std::printf("%s recovered; %s with unreadable clusters (written as zeros); %s "
                    "incomplete\n",
                    Plural(result.deletedFiles, "deleted file", "deleted files").c_str(),
                    Plural(result.filesWithUnreadableClusters, "file", "files").c_str(),
                    Plural(result.incompleteFiles, "file", "files").c_str());
        if (result.overwrittenFiles)
            std::printf("%s overwritten (their clusters now hold other files)\n",
                        Plural(result.overwrittenFiles, "file", "files").c_str());
        if (result.failedItems)
            std::printf("%s could not be saved (see the log above)\n",
                        Plural(result.failedItems, "item", "items").c_str());
        if (!result.notWhole.empty()) {
            std::printf("Not whole (%zu):\n", result.notWhole.size());
            for (const std::string& path : result.notWhole)
                std::printf("  %s\n", EscapeForListing(path, true).c_str());
        }
    }
    // The stop is reported even when the saving otherwise succeeded.
    if (result.aborted)
        ReportError("saving was stopped; what was saved stays\n");
    // Precedence: an error returns Failed, then a stopped saving returns Failed, then a file that
    // is not whole returns NotWhole.
    if (!result.ok) {
        ReportError("%s\n", result.error.c_str());
        return Failed;
    }
    if (result.aborted)
        return Failed;
    // Saved, but not every file whole: the caller must not take it for done.
    return result.notWhole.empty() ? Done : NotWhole;
}

namespace {
const CommandRegistration recoverCommand([](CLI::App& app, SourceOptions& options) {
    auto* cmd = app.add_subcommand("recover", "Save the files of a FAT volume into a folder");
    auto r = std::make_shared<RecoverOptions>();
    auto volume = std::make_shared<int>(0);
    cmd->add_option("SOURCE", options.source, "Image file, block device, disk:N or drive:X")
        ->required();
    // The destination check in RunRecover applies only when --ftp is absent.
    auto* out = cmd->add_option("--out", r->out, "Destination folder (files go below #DR)");
    r->ftp.AddTo(*cmd);
    cmd->callback([cmd, out] {
        // Neither option is required by itself, so the callback demands that one of the two is
        // given.
        if (out->count() == 0 && cmd->get_option("--ftp")->count() == 0)
            throw CLI::RequiredError("--out or --ftp");
    });
    auto* volumeOption = AddVolumeOption(*cmd, *volume);
    AddVolumeSearchOptions(*cmd, options.search, options.previous);
    AddSaveScanOption(*cmd, options.saveScan, false);
    cmd->add_option("--select", r->select,
                    "Save only entries whose name (or path, when the pattern holds '/') matches; "
                    "* and ? are wildcards; a folder brings everything below it");
    cmd->add_flag("--ignore-case", r->ignoreCase, "Match patterns without case");
    cmd->add_flag("--deleted-only", r->deletedOnly, "Save only deleted files");
    cmd->add_flag("--skip-overwritten", r->skipOverwritten,
                  "Leave out deleted files whose clusters now hold other files");
    cmd->add_flag("--json", r->json, "Print the saved files as JSON");
    return std::function<int()>([&options, r, volume, volumeOption] {
        // The volume is passed only when --volume was given, so an explicit 0 is told apart from
        // the default 0.
        return RunRecover(options,
                          volumeOption->count() ? std::optional<int>(*volume) : std::nullopt, *r);
    });
});
} // namespace

} // namespace qnfat::cli
