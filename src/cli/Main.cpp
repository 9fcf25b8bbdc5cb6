// qnfat: the command-line front end of Quarnel FAT Data Recovery.
#include <CLI/CLI.hpp>

#include "cli/Commands.h"

int main(int argc, char** argv) {
    using namespace qnfat::cli;
    CLI::App app{"Quarnel FAT Data Recovery: finds FAT16/FAT32 volumes on a disk or image, "
                 "rebuilds their folder trees and recovers files."};
    app.require_subcommand(1);
    SourceOptions options;
    app.add_flag("-v,--verbose", options.verbose, "Write diagnostic traces to stderr");

    auto* partitions = app.add_subcommand("partitions", "List the volumes of the partition table");
    bool partitionsJson = false;
    partitions->add_option("SOURCE", options.source, "Image file, block device, disk:N or drive:X")
        ->required();
    partitions->add_flag("--json", partitionsJson, "Print JSON");

    auto* tree = app.add_subcommand("tree", "Rebuild and print the folder tree of a FAT volume");
    bool treeJson = false;
    int volume = 0;
    tree->add_option("SOURCE", options.source, "Image file, block device, disk:N or drive:X")
        ->required();
    auto* volumeOption =
        tree->add_option("--volume", volume, "Volume number as 'partitions' lists it")
            ->check(CLI::PositiveNumber);
    tree->add_flag("--json", treeJson, "Print JSON");

    auto* recover = app.add_subcommand("recover", "Save the files of a FAT volume into a folder");
    RecoverOptions recoverOptions;
    int recoverVolume = 0;
    recover->add_option("SOURCE", options.source, "Image file, block device, disk:N or drive:X")
        ->required();
    recover->add_option("--out", recoverOptions.out, "Destination folder (files go below #DR)")
        ->required();
    auto* recoverVolumeOption =
        recover->add_option("--volume", recoverVolume, "Volume number as 'partitions' lists it")
            ->check(CLI::PositiveNumber);
    recover->add_option("--select", recoverOptions.select,
                        "Save only entries whose name (or path, when the pattern holds '/') "
                        "matches; * and ? are wildcards; a folder brings everything below it");
    recover->add_flag("--ignore-case", recoverOptions.ignoreCase, "Match patterns without case");
    recover->add_flag("--deleted-only", recoverOptions.deletedOnly, "Save only deleted files");
    recover->add_flag("--json", recoverOptions.json, "Print the saved files as JSON");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? Done : Usage;
    }
    if (partitions->parsed()) return RunPartitions(options, partitionsJson);
    if (tree->parsed())
        return RunTree(options, volumeOption->count() ? std::optional<int>(volume) : std::nullopt,
                       treeJson);
    if (recover->parsed())
        return RunRecover(options,
                          recoverVolumeOption->count() ? std::optional<int>(recoverVolume)
                                                       : std::nullopt,
                          recoverOptions);
    return Usage;
}
