// qnfat: the command-line front end of Quarnel FAT Data Recovery.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/Console.h"
#include "cli/Registry.h"
#include "scaninfo/ScanStreams.h"

namespace qnfat::cli {
std::vector<CommandFactory>& Commands() {
    static std::vector<CommandFactory> commands;
    return commands;
}
} // namespace qnfat::cli

int main(int argc, char** argv) {
    using namespace qnfat::cli;
    CLI::App app{"Quarnel FAT Data Recovery: finds FAT16/FAT32 volumes on a disk or image, "
                 "rebuilds their folder trees and recovers files."};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("qnfat ") + QNFAT_VERSION);
    app.footer("Exit codes: 0 done; 1 failed (the reason on stderr); 2 usage; 3 recover saved "
               "files, but some are not whole (incomplete, overwritten or with unreadable "
               "clusters; each is named in the summary).");
    SourceOptions options;
    app.add_flag("-v,--verbose", options.verbose, "Write diagnostic traces to stderr");

    std::vector<std::pair<CLI::App*, std::function<int()>>> runners;
    for (const CommandFactory& factory : Commands()) {
        std::size_t before = app.get_subcommands({}).size();
        auto run = factory(app, options);
        auto subs = app.get_subcommands({});
        for (std::size_t i = before; i < subs.size(); ++i)
            runners.emplace_back(subs[i], run);
    }
    // The long operations can leave their process log in a file.
    std::string logPath;
    for (auto& [sub, run] : runners) {
        static const std::set<std::string> Long{"tree",  "recover", "scan", "carve",
                                                "clone", "image",   "open"};
        if (Long.count(sub->get_name()))
            sub->add_option("--log", logPath,
                            "Write the process log to FILE when the command ends");
    }
    // A usage error is one line that says what is wrong; --help says the rest.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("qnfat: ") + e.what() + "\n";
    });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? Done : Usage;
    }
    for (auto& [sub, run] : runners) {
        if (!sub->parsed())
            continue;
        if (!logPath.empty()) {
            // Refused now rather than after a long run whose log could not be kept.
            qnfat::FileOutput probe;
            std::string error;
            if (!probe.Create(logPath, options.source, &error)) {
                ReportError("cannot write the process log to %s: %s", logPath.c_str(),
                            error.c_str());
                return Failed;
            }
            KeepRunLog();
        }
        int code = run();
        if (!logPath.empty()) {
            std::string error;
            if (!RunLog().Save(logPath, options.source, &error)) {
                ReportError("%s: %s: %s", qnfat::ProcessLogTexts::SaveFailed, logPath.c_str(),
                            error.c_str());
                if (code == Done)
                    code = Failed;
            }
        }
        // A failed command asked for JSON still answers in JSON, so scripts
        // never parse an empty stdout.
        const CLI::Option* json = sub->get_option_no_throw("--json");
        if (code != Done && json && json->count() > 0 && !ResultPrinted()) {
            nlohmann::json error = {
                {"error", LastError().empty() ? std::string("failed") : LastError()}};
            std::puts(error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        }
        return code;
    }
    return Usage;
}
