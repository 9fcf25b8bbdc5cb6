#pragma once
#include <string>
#include <vector>

#include "support/ImageBuilder.h"

namespace qnfat::test {

// A real loop device over a file (losetup), detached when it goes away;
// path() is "" where this machine does not let the test attach one.
class LoopDevice {
  public:
    explicit LoopDevice(const std::string& file, std::uint64_t offset = 0) {
        std::vector<std::string> argv{"losetup", "--find", "--show"};
        if (offset)
            argv.insert(argv.end(), {"--offset", std::to_string(offset)});
        argv.push_back(file);
        try {
            RunResult r = RunCommand(argv);
            if (r.exitCode == 0)
                path_ = r.out.substr(0, r.out.find('\n'));
        } catch (const std::exception&) {
        }
    }
    ~LoopDevice() {
        try {
            if (!path_.empty())
                RunCommand({"losetup", "--detach", path_});
        } catch (const std::exception&) {
        }
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

} // namespace qnfat::test
