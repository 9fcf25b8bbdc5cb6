/*
 * Turns tracing on at construction when QNFAT_DEBUG is set to anything but empty or "0", and
 * writes each trace as one "[debug]"-prefixed line on stderr or the stream given to Enable.
 */
#include "core/DebugLog.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace qnfat {

DebugLog::DebugLog() {
    const char* env = std::getenv("QNFAT_DEBUG");
    if (env && *env && std::strcmp(env, "0") != 0)
        out_ = stderr;
}

void DebugLog::Trace(const char* fmt, ...) {
    if (!out_)
        return;
    // The lock keeps the prefix, message and newline of traces from several threads from
    // interleaving.
    std::lock_guard lock(mutex_);
    std::fputs("[debug] ", out_);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(out_, fmt, args);
    va_end(args);
    std::fputc('\n', out_);
}

} // namespace qnfat
