#pragma once
// The qnfat command line run as a user runs it, and the bundled sample disk
// (scripts/make-sample.sh) made once per test suite for the tests that use it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/ImageBuilder.h"

namespace qnfat::test {

inline RunResult Qnfat(std::vector<std::string> args,
                       const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), QNFAT_CLI);
    return RunCommand(args, "", env);
}

class SampleDiskTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        RunCommandChecked({"bash", std::string(QNFAT_SOURCE_DIR) + "/scripts/make-sample.sh",
                           dir_->file("sample.img")});
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Sample() { return dir_->file("sample.img"); }

  private:
    static inline TempDir* dir_ = nullptr;
};

} // namespace qnfat::test
