#pragma once
// Page-aligned read buffers: the kernel copies into an aligned buffer about twice
// as fast as into one that starts a few bytes past a page boundary, and the
// folder search reads the whole volume through one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace qnfat {

class AlignedBuffer {
  public:
    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t size) { Resize(size); }
    void Resize(std::size_t size) {
        std::size_t rounded = (size + 4095) / 4096 * 4096;
        void* p = std::aligned_alloc(4096, rounded == 0 ? 4096 : rounded);
        if (!p)
            throw std::bad_alloc();
        data_.reset(static_cast<std::uint8_t*>(p));
        size_ = size;
    }
    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    void Clear() { std::memset(data_.get(), 0, size_); }

  private:
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, Free> data_;
    std::size_t size_ = 0;
};

} // namespace qnfat
