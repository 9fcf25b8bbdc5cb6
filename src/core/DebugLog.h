#pragma once
// Diagnostic traces. Off unless asked for (--verbose or QNFAT_DEBUG=1), and never
// mixed into normal output: they go to stderr or to a file the user names.
#include <cstdio>
#include <mutex>
#include <string>

namespace qnfat {

class DebugLog {
  public:
    DebugLog();
    void Enable(std::FILE* out = stderr) { out_ = out; }
    void Disable() { out_ = nullptr; }
    bool Enabled() const { return out_ != nullptr; }
    void Trace(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  private:
    std::FILE* out_ = nullptr;
    std::mutex mutex_;
};

} // namespace qnfat
