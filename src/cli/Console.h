#pragma once
// How the command line shows an operation: log lines and messages on stderr, a
// progress bar on stderr when it is a terminal. stdout carries only results.
#include <cstdio>
#include <string>

#include "core/Events.h"
#include "core/Texts.h"

namespace qnfat::cli {

class ConsoleSink : public EventSink {
public:
    ConsoleSink();
    LogContext context;
    bool verbose = false; // also log every saved file and folder
    void OnNotice(const Notice& notice) override;
    void OnProgress(const Progress& progress) override;
    void OnMessage(const UserMessage& message) override;
    void OnTotalEntries(std::uint64_t n) override;
    void ClearBar();

private:
    bool tty_;
    bool barShown_ = false;
    std::uint64_t entries_ = 0;
};

} // namespace qnfat::cli
