#pragma once
// The process-log rows of every notice, in one table: name, description and
// icon, from the notice and what it is about (the chosen disk and volume).
#include <cstdint>
#include <string>
#include <vector>

#include "core/Events.h"
#include "core/Notices.h"

namespace qnfat {

class Session;

// What the log notices are about: the chosen disk and volume.
struct LogContext {
    int disk = 0;
    std::string serial;
    std::uint32_t start = 0; // low 32 bits of the chosen volume's first sector
    std::string sizeText;
    std::uint64_t scanEnd = 0; // the last sector of the scan range, as entered

    // Cloning and imaging. A source or destination that is not a physical disk
    // (an image file, a device given by path) is named by its path instead of
    // "Disk #n [serial]".
    std::string sourcePath;
    int destinationDisk = 0;
    std::string destinationSerial;
    std::string destinationPath;
    std::string imagePath; // the image file being written
};

struct LogRow {
    std::string name;
    std::string description;
    int icon = 0; // LogIconInfo .. LogIconFolder
};

// The process-log rows a notice adds (none for codes without a row).
std::vector<LogRow> LogRowsFor(const Notice& notice, const LogContext& context);

// What the notices of the session's current work are about: the source disk
// and its serial, the chosen volume's first sector and size text, the clone
// destination and the image being written. Assembled here for every command
// and dialog; a scan adds its range's end.
LogContext LogContextFor(const Session& session);

} // namespace qnfat
