// The bash completion offers exactly the options each command's --help lists,
// so a new flag cannot be forgotten there.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "support/SampleDisk.h"

namespace qnfat::test {
namespace {

// Tests in the Completion fixture are skipped when this file is absent.
const char* BashCompletion = "/usr/share/bash-completion/bash_completion";

// Splits on whitespace into a set, so order and repeated words do not affect comparisons.
std::set<std::string> Words(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.insert(w);
    return out;
}

// The long options of `qnfat ARGS --help` (hidden test options are not listed).
std::set<std::string> HelpOptions(std::vector<std::string> args) {
    args.push_back("--help");
    RunResult r = Qnfat(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> out;
    // Matches an indented help line with an optional short flag and comma, capturing the long
    // option. For example, "  -v, --verbose  ..." yields "--verbose".
    static const std::regex option(R"(^\s+(?:-\w,)?(--[a-z][a-z-]*))");
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, option))
            out.insert(m[1]);
    }
    return out;
}

// What the completion offers for the words typed so far (the last one is being typed).
std::set<std::string> Offered(const std::vector<std::string>& words) {
    std::string array;
    for (const std::string& w : words)
        array += " '" + w + "'";
    // The script sources bash-completion and the project's completion file, and puts the built
    // CLI's folder first on PATH. It fills COMP_WORDS with the quoted words and points COMP_CWORD
    // and COMP_POINT at the end of the last word. It then calls _qnfat and prints COMPREPLY one
    // entry per line.
    const std::string script =
        std::string("source ") + BashCompletion + "\nsource '" + QNFAT_SOURCE_DIR +
        "/dist/completion/qnfat'\nPATH='" +
        std::filesystem::path(QNFAT_CLI).parent_path().string() + "':$PATH\nCOMP_WORDS=(" + array +
        ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n" +
        "COMP_LINE=\"${COMP_WORDS[*]}\"\nCOMP_POINT=${#COMP_LINE}\n_qnfat\n" +
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    RunResult r = RunCommand({"bash", "-c", script});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Words(r.out);
}

class Completion : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(BashCompletion))
            GTEST_SKIP() << "bash-completion is not installed";
    }
};

TEST_F(Completion, OffersEveryOptionOfEveryCommand) {
    const std::vector<std::vector<std::string>> commands = {
        {"partitions"},
        {"scan"},
        {"tree"},
        {"recover"},
        {"carve"},
        {"disks"},
        {"image"},
        {"clone"},
        {"open", "x.qs3", "tree"},
        {"open", "x.qs3", "recover"},
        {"open", "x.qs3", "carve-list"},
        {"open", "x.qs3", "carve-save"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.back());
        std::vector<std::string> typed{"qnfat"};
        typed.insert(typed.end(), command.begin(), command.end());
        // The partial word "--" makes the completion offer long options only, which is all
        // HelpOptions collects.
        typed.push_back("--");
        EXPECT_EQ(Offered(typed), HelpOptions(command));
    }
    // `open` itself, before its subcommand.
    std::set<std::string> open = HelpOptions({"open"});
    // Without a subcommand, `open` must offer the options of its own --help.
    EXPECT_EQ(Offered({"qnfat", "open", "x.qs3", "--"}), open);
}

TEST_F(Completion, OffersCommandsAndTheValuesOfChoices) {
    // The empty last word asks for the first-level choices: commands plus the global flags.
    EXPECT_EQ(Offered({"qnfat", ""}),
              Words("partitions scan tree recover carve open disks image clone -h --help "
                    "--version -v --verbose"));
    EXPECT_EQ(Offered({"qnfat", "tree", "x.img", "--mode", ""}), Words("auto table scan"));
    EXPECT_EQ(Offered({"qnfat", "recover", "x.img", "--scan", ""}), Words("quick thorough"));
    EXPECT_EQ(Offered({"qnfat", "carve", "x.img", "--tls", ""}), Words("try require off"));
    EXPECT_EQ(Offered({"qnfat", "open", "x.qs3", ""}), Words("tree recover carve-list carve-save"));
    // Types come from the signature database.
    EXPECT_TRUE(Offered({"qnfat", "carve", "x.img", "--types", "jp"}).count("jpg"));
}

} // namespace
} // namespace qnfat::test
