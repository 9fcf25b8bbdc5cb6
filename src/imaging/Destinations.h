#pragma once
// The two things a copy writes to: a clone's destination disk and an image
// file. These are the only places where the program opens anything for writing
// that the user did not name as a folder to save into.
#include <cstdint>
#include <memory>
#include <string>

#include "imaging/SectorCopy.h"

namespace qnfat {

// A clone's destination: a block device, or an existing regular file that
// stands for a disk (its size is the disk's size; it is neither truncated nor
// extended). Opened write-only; a block device is opened exclusively (O_EXCL),
// so the kernel refuses it while it or one of its partitions is mounted or held.
class DiskSink final : public SectorSink {
  public:
    static std::unique_ptr<DiskSink> Open(const std::string& path, std::string* error);
    ~DiskSink() override;
    std::size_t Write(std::uint64_t sector, const std::uint8_t* data, std::size_t bytes,
                      WriteError& error) override;
    bool Finish(std::uint64_t& sectors, WriteError& error) override;
    std::string Describe() const override { return path_; }
    std::uint64_t SizeSectors() const { return sizeBytes_ / SectorBytes; }

  private:
    DiskSink(int fd, std::string path, std::uint64_t size)
        : fd_(fd), path_(std::move(path)), sizeBytes_(size) {}
    int fd_;
    std::string path_;
    std::uint64_t sizeBytes_;
};

// An image file, created or replaced. Runs of zero chunks are left as holes in a
// regular file (it reads back the same, and an image of a mostly empty disk
// takes little room); Finish gives the file its full length.
class ImageFileSink final : public SectorSink {
  public:
    // Refuses a directory and a block device (writing a disk is cloning, with
    // its checks). A character device such as /dev/null is written as a stream.
    static std::unique_ptr<ImageFileSink> Create(const std::string& path, std::string* error);
    ~ImageFileSink() override;
    std::size_t Write(std::uint64_t sector, const std::uint8_t* data, std::size_t bytes,
                      WriteError& error) override;
    bool Finish(std::uint64_t& sectors, WriteError& error) override;
    std::string Describe() const override { return path_; }

  private:
    ImageFileSink(int fd, std::string path, bool regular)
        : fd_(fd), path_(std::move(path)), regular_(regular) {}
    int fd_;
    std::string path_;
    bool regular_; // holes are possible
};

} // namespace qnfat
