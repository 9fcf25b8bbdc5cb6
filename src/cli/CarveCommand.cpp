// The carve command: the Ziza Ruvize from the command line. Loads the signature
// database, traces every sector of the source, lists the traced files and, with
// --out, saves them in the "#DR" \ category \ extension layout.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unistd.h>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/FtpOptions.h"
#include "cli/Registry.h"
#include "core/Session.h"
#include "fat/LocalFolder.h"
#include "flow/SavingOperations.h"
#include "flow/TracerOperation.h"
#include "remote/RemoteSaving.h"
#include "tracer/Signature.h"
#include "tracer/TracedSaving.h"
#include "tracer/Tracer.h"
#include "tracer/TracerTexts.h"

#ifndef QNFAT_DATA_DIR
// Empty when the build gives no installed data folder; SignatureSearchPaths receives the empty
// string as it is.
#define QNFAT_DATA_DIR ""
#endif
#ifndef QNFAT_BUILD_DATA_DIR
// Likewise for the build-tree data folder; both reach the search in LoadDatabase.
#define QNFAT_BUILD_DATA_DIR ""
#endif

namespace qnfat {
// The signature table compiled into the program (data/CMakeLists.txt).
extern const unsigned char BuiltinSignatureTable[];
// Length in bytes of the table; LoadDatabase reads exactly this many bytes as text, so no
// terminating zero is relied on.
extern const std::size_t BuiltinSignatureTableSize;
} // namespace qnfat

namespace qnfat::cli {

namespace {
// The carve command's own options, filled by CLI11 while parsing.
struct CarveOptions {
    // Each entry may hold several comma-separated names; SplitCommas flattens them before
    // matching.
    std::vector<std::string> types, categories;
    bool all = false;
    // Unset means each type keeps its own maximum; when set, one value in KB applies to every
    // selected type.
    std::optional<std::uint64_t> maxSizeKb;
    std::string out;
    std::string signatures;
    bool listTypes = false;
    bool json = false;
    bool noTrim = false;
    // The --ftp options; Used() decides whether saving goes to a remote destination instead of
    // --out.
    FtpOptions ftp;
};

// Folder of the running program, read from the Linux /proc/self/exe link; empty when the link
// cannot be read or holds no slash.
std::string ExecutableDir() {
    char buf[4096];
    // readlink adds no terminating zero, so the returned length n bounds the string.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    std::string path(buf, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Lowercase copy; each byte goes through unsigned char because tolower on a negative char value is
// undefined.
std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Splits every item at commas and drops empty parts: {"jpg,,pdf", "docx"} gives jpg, pdf, docx,
// and "," gives nothing.
std::vector<std::string> SplitCommas(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    for (const std::string& item : items) {
        std::size_t start = 0;
        for (;;) {
            std::size_t comma = item.find(',', start);
            // For the last part comma is npos, so substr takes the rest of the item.
            std::string part =
                item.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!part.empty())
                out.push_back(part);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    return out;
}

// Marks the chosen records; false (with the reason printed) for a name that
// matches no record.
bool Choose(std::vector<SignatureRecord>& list, const CarveOptions& o) {
    // --all overrides --types and --categories: every record is selected and no name is checked.
    if (o.all) {
        for (auto& r : list)
            r.selected = 1;
        return true;
    }
    auto types = SplitCommas(o.types), categories = SplitCommas(o.categories);
    if (types.empty() && categories.empty())
        return true; // the database's defaults
    // Both sets hold lowercase names, and a leading dot is dropped from types, so ".JPG" and "jpg"
    // ask for the same thing.
    std::set<std::string> wantedTypes, wantedCategories;
    for (const auto& t : types)
        wantedTypes.insert(Lower(t[0] == '.' ? t.substr(1) : t));
    for (const auto& c : categories)
        wantedCategories.insert(Lower(c));
    // Names that matched at least one record, so each unmatched name can be reported afterwards.
    std::set<std::string> seenTypes, seenCategories;
    for (auto& r : list) {
        bool byType = wantedTypes.count(Lower(r.extension)) > 0;
        bool byCategory = wantedCategories.count(Lower(r.category)) > 0;
        if (byType)
            seenTypes.insert(Lower(r.extension));
        if (byCategory)
            seenCategories.insert(Lower(r.category));
        // A record is selected when its extension or its category was asked for and cleared
        // otherwise, so the database's defaults never mix with an explicit choice.
        r.selected = byType || byCategory ? 1 : 0;
    }
    // Every unmatched name is printed before returning, not just the first.
    bool ok = true;
    for (const auto& t : wantedTypes)
        if (!seenTypes.count(t)) {
            std::fprintf(stderr,
                         "qnfat: no file type with the extension \"%s\" (see --list-types)\n",
                         t.c_str());
            ok = false;
        }
    for (const auto& c : wantedCategories)
        if (!seenCategories.count(c)) {
            std::fprintf(stderr, "qnfat: no category \"%s\" (see --list-types)\n", c.c_str());
            ok = false;
        }
    return ok;
}

// Prints every record with its selection, as JSON or as a fixed-width table on stdout; always
// returns Done.
int ListTypes(const std::vector<SignatureRecord>& list, bool json) {
    if (json) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& r : list)
            out.push_back({{"name", r.name},
                           {"extension", r.extension},
                           {"category", r.category},
                           {"selected", r.selected != 0},
                           {"maxSizeMiB", r.maxSizeMiB},
                           {"endRule", std::string(EndRuleToName(r.endRule))},
                           {"headerCheck", std::string(HeaderCheckToName(r.headerCheck))}});
        // error_handler_t::replace turns invalid UTF-8 in names into the replacement character
        // instead of making dump throw.
        std::puts(nlohmann::json{{"types", out}}
                      .dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                      .c_str());
        return Done;
    }
    // Columns are padded to 12, 10 and 3 characters; a longer value pushes the rest of its row
    // right.
    std::printf("%-12s %-10s %-3s %s\n", "CATEGORY", "EXTENSION", "SEL", "NAME");
    for (const auto& r : list)
        std::printf("%-12s %-10s %-3s %s\n", r.category.c_str(), r.extension.c_str(),
                    r.selected ? "yes" : "", r.name.c_str());
    return Done;
}

// Prints the standard missing-database caption and text, then the specific reason.
void SignaturesFailed(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", TracerTexts::SignaturesMissingCaption,
                 TracerTexts::SignaturesMissing);
    std::fprintf(stderr, "qnfat: %s\n", why.c_str());
}

// The named database, else the first Signature file of the usual places, else
// the table built into the program.
bool LoadDatabase(const std::string& named, bool verbose, SignatureLoad& load) {
    std::string error;
    // A named database that fails to load is final: neither the search nor the built-in table is
    // tried.
    if (!named.empty()) {
        if (LoadSignatures(named, load, &error))
            return true;
        SignaturesFailed(error + " (give a Signature file, or the table data/signatures.txt)");
        return false;
    }
    const auto places = SignatureSearchPaths(ExecutableDir(), QNFAT_BUILD_DATA_DIR, QNFAT_DATA_DIR);
    const std::string path = FindSignatureFile(places);
    // A found file that fails to load is final too; the built-in table is used only when no file
    // was found.
    if (!path.empty()) {
        if (LoadSignatures(path, load, &error)) {
            if (verbose)
                std::fprintf(stderr, "qnfat: signature database %s\n", path.c_str());
            return true;
        }
        SignaturesFailed(error);
        return false;
    }
    // The searched places joined by ", " for the messages below.
    std::string tried;
    for (const auto& p : places)
        tried += (tried.empty() ? "" : ", ") + p;
    const std::string text(reinterpret_cast<const char*>(BuiltinSignatureTable),
                           BuiltinSignatureTableSize);
    // Only a broken built-in table fails here; its error is shown together with the places
    // searched.
    if (!LoadSignatureTableText(text, load, &error)) {
        SignaturesFailed("no Signature file in " + tried + "; the built-in table: " + error);
        return false;
    }
    if (verbose)
        std::fprintf(stderr, "qnfat: no Signature file in %s; using the built-in database\n",
                     tried.c_str());
    return true;
}

// Runs the carve command in order: database, choice, source, optional remote login, tracing,
// saving, then the printed result; returns an ExitCode.
int RunCarve(const SourceOptions& options, const CarveOptions& o) {
    Session session;
    if (options.verbose)
        session.debug.Enable();
    SignatureLoad load;
    if (!LoadDatabase(o.signatures, options.verbose, load))
        return Failed;
    // Load warnings are only printed; they never stop the run.
    for (const auto& w : load.warnings)
        std::fprintf(stderr, "qnfat: %s\n", w.c_str());
    std::vector<SignatureRecord> list = std::move(load.records);
    // An unknown type or category name is a usage error, already reported by Choose.
    if (!Choose(list, o))
        return Usage;
    // --list-types answers from the database alone, before any SOURCE is required or opened.
    if (o.listTypes)
        return ListTypes(list, o.json);
    if (options.source.empty()) {
        std::fprintf(
            stderr,
            "qnfat: carve needs a SOURCE (an image file, block device, disk:N or drive:X)\n");
        return Usage;
    }
    // The types the tracer will test; without --max-size they are the selected records copied in
    // reverse list order.
    std::vector<SignatureRecord> active;
    if (o.maxSizeKb) {
        // ActivateSelection receives the size as its decimal text and builds the active list
        // itself.
        active = ActivateSelection(list, std::to_string(*o.maxSizeKb));
    } else {
        // Without --max-size every type keeps its own maximum size.
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (it->selected)
                active.push_back(*it);
    }
    // Reached when nothing ends up selected, e.g. the database marks no defaults and no names were
    // given.
    if (active.empty()) {
        std::fprintf(stderr, "qnfat: no file type is selected\n");
        return Usage;
    }
    if (!OpenSource(session, options.source))
        return Failed;
    // Checked before the long scan, so an unusable --save-scan path fails at once.
    if (!SaveScanPathUsable(options.saveScan, options.source))
        return Failed;
    // The active list moves into the session, which the tracer operation is given.
    session.SignatureList = std::move(active);

    ConsoleSink sink;
    // verbose also shows the per-item saving notices that ConsoleSink::OnNotice otherwise hides.
    sink.verbose = options.verbose;
    // Log in before the scan, so a wrong password does not wait for it.
    std::unique_ptr<FtpDestination> remote;
    std::string remoteHost;
    if (o.ftp.Used()) {
        // SettingsFrom gives nothing for unusable --ftp values, which is treated as a usage error.
        auto settings = SettingsFrom(o.ftp);
        if (!settings)
            return Usage;
        remoteHost = settings->host;
        remote = std::make_unique<FtpDestination>(*settings);
        // A failed login ends the command before any sector is scanned.
        if (!ConnectForSaving(*remote, sink))
            return Failed;
    }
    TraceOptions traceOptions;
    traceOptions.trim = !o.noTrim;
    // Ctrl-C stops the scan at its next block ("Ziza Ruvize aborted"), and
    // saving before its next file.
    TracerOperation tracer(session, sink, traceOptions);
    // RunOperation fails only when the operation refuses to start; a Ctrl-C stop still returns
    // true and shows up as traced.aborted.
    if (!RunOperation(tracer, session))
        return Failed;
    TraceResult traced = tracer.Result();
    // The progress bar line is erased before anything else is printed.
    sink.ClearBar();
    if (traced.limitReached)
        std::fprintf(stderr, "qnfat: stopped after %llu traced files; choose fewer types\n",
                     static_cast<unsigned long long>(traced.tracedFiles));
    if (traced.unreadableSectors)
        std::fprintf(stderr, "qnfat: %llu unreadable sectors were tested as zeros\n",
                     static_cast<unsigned long long>(traced.unreadableSectors));

    TracedSaveResult saved;
    // Saving needs a destination (--out or --ftp) and a scan that ran to its end; a stopped scan
    // saves nothing.
    bool saving = (!o.out.empty() || remote) && !traced.aborted;
    std::string where = o.out;
    if (saving && remote) {
        // Set before the remote save starts; SaveScanForCommand also chooses what it writes by
        // TracerMode.
        session.run.TracerMode.store(1);
        where = "ftp://" + remoteHost + remote->FtpBaseDirectory();
        RemoteSavingOperation op(session, sink, *remote, 1);
        if (!RunOperation(op, session))
            return Failed;
        saved = op.Result().traced;
        sink.ClearBar();
        ReportLeftBehind(*remote);
    } else if (saving) {
        // --out and --ftp exclude each other at parse time, so this branch is the local save
        // alone.
        saved = SaveAllTracedLocal(session, sink, o.out);
    }
    // The scan is saved even when tracing was stopped or saving failed; a failure here returns
    // Failed before any result is printed.
    if (SaveScanForCommand(session, sink, options.saveScan) != Done)
        return Failed;

    // saved is passed only when saving was tried, so the summary has no save line otherwise.
    PrintTracedResults(session.TracedTreeRoot, traced, saving ? &saved : nullptr, where, o.json);
    const int savedExit = saving ? TracedSaveExit(saved) : Done;
    // Failed when the scan was stopped or saving did not give Done, e.g. a stopped save is Failed
    // even though its files stay.
    return traced.aborted || savedExit != Done ? Failed : Done;
}

// Built during static initialization; the returned function runs RunCarve after parsing, with the
// filled options.
const CommandRegistration carveCommand([](CLI::App& app, SourceOptions& options) {
    auto* cmd = app.add_subcommand(
        "carve", "Ziza Ruvize: trace files of known types in every sector of a source");
    // The shared_ptr keeps the options alive inside the returned function after this lambda
    // returns.
    auto o = std::make_shared<CarveOptions>();
    cmd->add_option("SOURCE", options.source, "Image file, block device, disk:N or drive:X");
    cmd->add_option("--types", o->types, "Extensions to trace, comma-separated (jpg,pdf,docx)");
    cmd->add_option("--categories", o->categories,
                    "Categories to trace, comma-separated (Images,Audio)");
    cmd->add_flag("--all", o->all, "Trace every type of the database");
    cmd->add_option("--max-size", o->maxSizeKb,
                    "Maximum size of a traced file in KB, for every type (whole MiB; default: each "
                    "type's own)");
    auto* out =
        cmd->add_option("--out", o->out, "Save the traced files below DIR/#DR/category/extension");
    o->ftp.AddTo(*cmd);
    // CLI11 rejects --out together with --ftp; this must follow o->ftp.AddTo, which creates the
    // --ftp option looked up here.
    out->excludes(cmd->get_option("--ftp"));
    cmd->add_option("--signatures", o->signatures,
                    "Signature database to use instead of the installed one");
    cmd->add_flag("--list-types", o->listTypes,
                  "List the database's types (with the choice marked) and stop");
    cmd->add_flag("--json", o->json, "Print the traced files as JSON");
    AddSaveScanOption(*cmd, options.saveScan, true);
    cmd->add_flag("--no-trim", o->noTrim,
                  "Give every file its maximum length instead of cutting it at its end");
    // options is captured by reference, so the SourceOptions handed to the registration must
    // outlive the command's run.
    return std::function<int()>([&options, o] { return RunCarve(options, *o); });
});
} // namespace

// Saves every traced file to a local folder; a refused start becomes a result with ok false
// carrying the last reported error.
TracedSaveResult SaveAllTracedLocal(Session& session, ConsoleSink& sink, const std::string& out) {
    // Every node is checked, so the saving operation takes all traced files whatever was checked
    // before.
    SetTracedChecked(session.TracedTreeRoot, true);
    LocalFolderDestination dest(out);
    TracedSavingOperation op(session, sink, dest, true);
    TracedSaveResult saved;
    if (!RunOperation(op, session)) {
        saved.ok = false;
        saved.error = LastError();
        return saved;
    }
    sink.ClearBar();
    return op.Result();
}

// Exit code of a save: Failed when it could not be done or was stopped, else Done, with the
// reasons on stderr.
int TracedSaveExit(const TracedSaveResult& saved) {
    if (saved.aborted)
        std::fprintf(stderr, "qnfat: saving was stopped; what was saved stays\n");
    if (!saved.ok) {
        std::fprintf(stderr, "qnfat: %s\n", saved.error.c_str());
        return Failed;
    }
    // A stopped save that otherwise succeeded still gives Failed.
    return saved.aborted ? Failed : Done;
}

void PrintTracedResults(const TracedNode& root, const TraceResult& traced,
                        const TracedSaveResult* saved, const std::string& where, bool json) {
    // Files cut at their type's maximum size, counted for the summary in both formats.
    std::uint64_t noEnd = 0;
    ForEachTracedFile(root, [&](const TracedNode&, const TracedNode&, const TracedNode& f) {
        noEnd += f.end == TracedEnd::MaxSize;
    });
    if (json) {
        nlohmann::json files = nlohmann::json::array();
        ForEachTracedFile(root, [&](const TracedNode& c, const TracedNode& e, const TracedNode& f) {
            nlohmann::json file{{"category", c.name}, {"extension", e.name},
                                {"name", f.name},     {"startSector", f.startSector},
                                {"size", f.size},     {"endFound", nullptr}};
            // endFound stays null when the end is Unknown, else it is true only for Found, so
            // MaxSize gives false.
            if (f.end != TracedEnd::Unknown)
                file["endFound"] = f.end == TracedEnd::Found;
            files.push_back(std::move(file));
        });
        nlohmann::json out{{"files", files},
                           {"summary",
                            {{"sectors", traced.scanSectorCount},
                             {"sectorsExamined", traced.sectorsTested},
                             {"tracedFiles", traced.tracedFiles},
                             {"noEndFound", noEnd},
                             {"unreadableSectors", traced.unreadableSectors},
                             {"aborted", traced.aborted}}}};
        if (saved) {
            nlohmann::json items = nlohmann::json::array();
            for (const auto& item : saved->items)
                items.push_back({{"name", item.name},
                                 {"output", item.output},
                                 {"folder", item.folder},
                                 {"size", item.size},
                                 {"status", item.status}});
            out["saved"] = items;
        }
        // Same replace handler as ListTypes, so unusual bytes in a traced name cannot make dump
        // throw.
        std::puts(out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else {
        // Text form: category and extension nodes flagged as marker are skipped, and only IsFile
        // children are listed.
        for (const TracedNode& category : root.children) {
            if (category.marker)
                continue;
            for (const TracedNode& extension : category.children) {
                if (extension.marker)
                    continue;
                // The count takes one child of each extension as not a file: two children print "1
                // file".
                std::printf("%s/%s: %zu %s\n", category.name.c_str(), extension.name.c_str(),
                            extension.children.size() - 1,
                            extension.children.size() == 2 ? "file" : "files");
                for (const TracedNode& f : extension.children)
                    if (f.IsFile())
                        std::printf("  %-24s start %12llu  %14llu bytes%s\n", f.name.c_str(),
                                    static_cast<unsigned long long>(f.startSector),
                                    static_cast<unsigned long long>(f.size),
                                    f.end == TracedEnd::MaxSize ? "  (no end found)" : "");
            }
        }
        // A stopped scan also shows how many sectors were examined out of the total.
        if (traced.aborted)
            std::printf("Traced %llu files in %llu of %llu sectors (stopped)\n",
                        static_cast<unsigned long long>(traced.tracedFiles),
                        static_cast<unsigned long long>(traced.sectorsTested),
                        static_cast<unsigned long long>(traced.scanSectorCount));
        else
            std::printf("Traced %llu files in %llu sectors\n",
                        static_cast<unsigned long long>(traced.tracedFiles),
                        static_cast<unsigned long long>(traced.scanSectorCount));
        if (noEnd)
            std::printf("%llu %s no end found: cut at the maximum size or the end of the source\n",
                        static_cast<unsigned long long>(noEnd),
                        noEnd == 1 ? "file has" : "files have");
        if (saved)
            std::printf("Saved %llu files (%llu bytes) to %s; %llu with unreadable sectors "
                        "(written as zeros); %llu items could not be saved\n",
                        static_cast<unsigned long long>(saved->files),
                        static_cast<unsigned long long>(saved->bytes), where.c_str(),
                        static_cast<unsigned long long>(saved->filesWithUnreadableSectors),
                        static_cast<unsigned long long>(saved->failedItems));
    }
}

} // namespace qnfat::cli
