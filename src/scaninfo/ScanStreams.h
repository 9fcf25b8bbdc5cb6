#pragma once
// Where scan information bytes go and come from: memory for tests, files for
// the commands. A file is written beside its final name and renamed over it
// only when every byte reached the disk, so a failed save never leaves a
// half-written file in place of a good one.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Bytes.h"

namespace qnfat {

class ScanOutput {
  public:
    virtual ~ScanOutput() = default;
    // False once any write failed; later writes are ignored.
    virtual bool Put(const std::uint8_t* data, std::size_t n) = 0;
};

class BufferOutput final : public ScanOutput {
  public:
    bool Put(const std::uint8_t* data, std::size_t n) override {
        bytes.insert(bytes.end(), data, data + n);
        return true;
    }
    std::vector<std::uint8_t> bytes;
};

class FileOutput final : public ScanOutput {
  public:
    FileOutput() = default;
    ~FileOutput() override;
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    // Creates the temporary sibling of `path`. Refuses a path that exists and is
    // not a regular file (a disk, a folder) and one that is the file named by
    // `protectedPath` (the image being recovered). False with `error`.
    bool Create(const std::string& path, const std::string& protectedPath, std::string* error);
    bool Put(const std::uint8_t* data, std::size_t n) override;
    // Flushes, closes and renames over the final path. False with `error`.
    bool Commit(std::string* error);

  private:
    bool Flush();
    int fd_ = -1;
    std::string path_, temp_;
    std::vector<std::uint8_t> buffer_;
    bool failed_ = false;
    int errno_ = 0;
};

class ScanInput {
  public:
    virtual ~ScanInput() = default;
    // Reads exactly n bytes; false (nothing consumed) when fewer remain or the
    // read fails.
    virtual bool Get(std::uint8_t* out, std::size_t n) = 0;
    virtual std::uint64_t Remaining() const = 0;
    virtual std::uint64_t Position() const = 0;
    virtual bool Seek(std::uint64_t position) = 0;
};

class BufferInput final : public ScanInput {
  public:
    explicit BufferInput(Bytes data) : data_(data) {}
    bool Get(std::uint8_t* out, std::size_t n) override;
    std::uint64_t Remaining() const override { return data_.size() - pos_; }
    std::uint64_t Position() const override { return pos_; }
    bool Seek(std::uint64_t position) override;

  private:
    Bytes data_;
    std::size_t pos_ = 0;
};

class FileInput final : public ScanInput {
  public:
    FileInput() = default;
    ~FileInput() override;
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    bool Open(const std::string& path, std::string* error);
    bool Get(std::uint8_t* out, std::size_t n) override;
    std::uint64_t Remaining() const override { return size_ - pos_; }
    std::uint64_t Position() const override { return pos_; }
    bool Seek(std::uint64_t position) override;
    // True after a read of bytes that the size promised failed.
    bool ReadFailed() const { return readFailed_; }

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0, pos_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t bufferStart_ = 0; // file offset of buffer_[0]
    bool readFailed_ = false;
};

} // namespace qnfat
