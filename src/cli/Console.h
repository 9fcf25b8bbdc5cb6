#pragma once
// How the command line shows an operation: log lines and messages on stderr, a
// progress bar on stderr when it is a terminal. stdout carries only results.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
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

// While it lives, Ctrl-C stores each value into its word: the stop words of the
// operation that runs, which ends at its next unit of work keeping what it did.
// Afterwards Ctrl-C ends the program again.
class InterruptStops {
public:
    struct Word {
        std::atomic<std::uint32_t>* word;
        std::uint32_t value;
    };
    explicit InterruptStops(std::initializer_list<Word> words);
    ~InterruptStops();
    InterruptStops(const InterruptStops&) = delete;
    InterruptStops& operator=(const InterruptStops&) = delete;
};

} // namespace qnfat::cli
