#pragma once
// Subcommands register themselves: each command file holds a static
// CommandRegistration, so adding a command touches no other file.
#include <CLI/CLI.hpp>
#include <functional>
#include <vector>

#include "cli/Commands.h"

namespace qnfat::cli {

// Adds its subcommand to `app` and returns the function that runs it once
// parsed (it returns the exit code).
using CommandFactory = std::function<std::function<int()>(CLI::App& app, SourceOptions& options)>;

std::vector<CommandFactory>& Commands();

struct CommandRegistration {
    explicit CommandRegistration(CommandFactory factory) {
        Commands().push_back(std::move(factory));
    }
};

} // namespace qnfat::cli
