// qnfat: the command-line front end of Quarnel FAT Data Recovery.
#include <CLI/CLI.hpp>

#include "cli/Registry.h"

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
    SourceOptions options;
    app.add_flag("-v,--verbose", options.verbose, "Write diagnostic traces to stderr");

    std::vector<std::pair<CLI::App*, std::function<int()>>> runners;
    for (const CommandFactory& factory : Commands()) {
        std::size_t before = app.get_subcommands({}).size();
        auto run = factory(app, options);
        auto subs = app.get_subcommands({});
        for (std::size_t i = before; i < subs.size(); ++i) runners.emplace_back(subs[i], run);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? Done : Usage;
    }
    for (auto& [sub, run] : runners)
        if (sub->parsed()) return run();
    return Usage;
}
