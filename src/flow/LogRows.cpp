/*
 * Turns each notice into process-log rows of name, description and icon. LogRowsFor picks a
 * per-channel function by the notice's channel, and that function switches on the notice code.
 * Codes a channel does not list give no rows. The rows fill in disk, serial, start sector, size
 * and paths from a LogContext, which LogContextFor assembles from the Session.
 */
#include "flow/LogRows.h"

#include <cstdio>

#include "core/Session.h"
#include "flow/SizeText.h"

namespace qnfat {

namespace {
std::string StartAndSize(const LogContext& c) {
    char buf[64];
    // The start is printed through int, so a value at or above 2^31 shows as negative.
    std::snprintf(buf, sizeof buf, "Start Sector[%d] ", static_cast<int>(c.start));
    return std::string(buf) + "Logical Drive Size:" + c.sizeText;
}

const char* Dashes = "------------------";

std::vector<LogRow> FileStructureRows(const Notice& n, const LogContext& c) {
    switch (n.code) {
    case 1:
        // Code 1 adds two rows that share the same start-and-size description.
        return {{"Processing Internal File Structure for FAT Partition", StartAndSize(c), 2},
                {"Creating Directory Structure for FAT Logical Drive", StartAndSize(c), 2}};
    case 2:
        return {{"Processing internal File Structure for FAT Partition", "Process Paused", 2}};
    case 3:
        return {{"Processing internal File Structure for FAT Partition", "Process Resumed", 2}};
    case 4:
        return {
            {"Processing internal File Structure for FAT Partition Aborted", StartAndSize(c), 0}};
    case 5: {
        char buf[64];
        // This row spells its description as "Start Sector[n] , Drive Size:" rather than with
        // StartAndSize.
        std::snprintf(buf, sizeof buf, "Start Sector[%d] , Drive ", static_cast<int>(c.start));
        return {{"Processing internal File Structure for FAT Partition Completed",
                 std::string(buf) + "Size:" + c.sizeText, 0}};
    }
    case 6:
        return {{"Started making tree structure", Dashes, 0}};
    case 7:
        return {{"Finished making tree structure", Dashes, 0}};
    case 8:
        return {{"Open Scan info is Opened", "----" + n.text + "---", 0}};
    case 9:
        return {{"Save Scan info is Selected ", "----" + n.text + "---", 0}};
    default:
        return {};
    }
}

std::vector<LogRow> SavingRows(const Notice& n) {
    const char* line = "-------------------";
    switch (n.code) {
    // Codes 1–4 and 5–8 give the same rows in pairs. The SavingEvent constants must differ from
    // 1–9, since duplicate case labels do not compile.
    case 1:
    case 5:
        return {{"Saving file Completed", n.text, 6}};
    case 2:
    case 6:
        return {{"Saving folder Completed", n.text, 7}};
    case 3:
    case 7:
        return {{"Saving Process Started", line, 0}};
    case 4:
    case 8:
        return {{"Saving Process Completed", line, 2}};
    case 9:
        return {{"Selected Folder", line, 0}};
    case SavingEvent::UnreadableCluster:
        return {{"Unreadable cluster written as zeros", n.text, 1}};
    case SavingEvent::Failed:
        return {{"Saving failed", n.text, 1}};
    case SavingEvent::UnreadableSectors:
        return {{"Unreadable sectors written as zeros", n.text, 1}};
    case SavingEvent::NotWhole:
        return {{"Saving file Not Whole", n.text, 1}};
    default:
        return {};
    }
}

std::vector<LogRow> DiskProcessingRows(const Notice& n, const LogContext& c) {
    char buf[256];
    switch (n.code) {
    case 1:
        // A serial longer than the 256-byte buffer leaves is cut off by snprintf.
        std::snprintf(buf, sizeof buf, "Physical Drive selected #%d S.No:[%s] ", c.disk,
                      c.serial.c_str());
        return {{"Disk Processing", buf, 0}};
    case 2:
        return {{"Selected FAT Logical Drive ", StartAndSize(c), 0}};
    case 3:
    case 7:
    case 8:
    case 12: {
        // The notice's sector (start, or the end for 12) as a signed 32-bit
        // number, then the range's last sector.
        std::snprintf(buf, sizeof buf, "Starting Sector[%d]-Ending Sector[%llu]",
                      static_cast<int>(static_cast<std::uint32_t>(n.value)),
                      static_cast<unsigned long long>(c.scanEnd));
        const char* name = n.code == 3   ? "Quick Scanning started "
                           : n.code == 7 ? "Quick Scanning Completed"
                           : n.code == 8 ? "Thorough Scanning Started"
                                         : "Thorough Scanning Completed ";
        // The start rows (codes 3 and 8) get icon 0, and the completed rows (7 and 12) get icon 2.
        return {{name, buf, n.code == 3 || n.code == 8 ? 0 : 2}};
    }
    case 4:
        return {{"Quick Scanning Paused ", "User Intervention - Process Paused", 5}};
    case 5:
        return {{"Quick Scanning Aborted", "User Intervention - Process Aborted", 3}};
    case 6:
        return {{"Quick Scanning Resumed", "User Intervention - Process Resumed", 4}};
    case 9:
        return {{"Thorough Scanning Paused ", "User Intervention - Process Paused", 5}};
    case 10:
        return {{"Thorough Scanning Resumed ", "User Intervention - Process Resumed", 4}};
    case 11:
        return {{"Thorough Scanning Aborted ", "User Intervention - Process Aborted", 3}};
    case 14:
        return {{"Logical Drive Detected ", n.text, 0}};
    default:
        return {};
    }
}
// "Disk #%d[%s]" (`gap` between number and serial), or the path of a source
// that is not a physical disk.
std::string DiskName(int disk, const std::string& serial, const std::string& path,
                     const char* gap) {
    // A source or destination given by path is named by that path, and its number and serial are
    // ignored.
    if (!path.empty())
        return path;
    // With an empty gap this gives "Disk #1[SN]"; with " " it gives "Disk #1 [SN]".
    return "Disk #" + std::to_string(disk) + gap + "[" + serial + "]";
}

std::vector<LogRow> CloningRows(const Notice& n, const LogContext& c) {
    // The destination is always written with the gap. The start row uses the source without it and
    // appends the notice text; the completed and aborted rows use from2.
    std::string to =
        " to " + DiskName(c.destinationDisk, c.destinationSerial, c.destinationPath, " ");
    std::string from = "From " + DiskName(c.disk, c.serial, c.sourcePath, "") + to;
    std::string from2 = "From " + DiskName(c.disk, c.serial, c.sourcePath, " ") + to;
    switch (n.code) {
    case 1:
        return {{"Disk Cloning started", from + n.text, 0}};
    case 2:
        return {{"Disk Cloning", "Process Paused", 1}};
    case 3:
        return {{"Disk Cloning Completed", from2, 2}};
    case 4:
        return {{"Disk Cloning", "Process Resumed", 0}};
    case 5:
        return {{"Disk Cloning Aborted", from2, 0}};
    case CloneEvent::Failed:
        return {{"Disk Cloning Failed", n.text, 1}};
    case CloneEvent::BadSectors:
        return {{"Disk Cloning: bad sectors", n.text, 1}};
    default:
        return {};
    }
}

std::vector<LogRow> ImagingRows(const Notice& n, const LogContext& c) {
    std::string to;
    // A physical source reads "From Disk#1 [SN] to Path:" followed by the image path, with no
    // space after "Disk#".
    if (c.sourcePath.empty()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "From Disk#%d [", c.disk);
        to = buf + c.serial + "] to Path:" + c.imagePath;
    } else {
        to = "From " + c.sourcePath + " to Path:" + c.imagePath;
    }
    switch (n.code) {
    case 1:
        return {{"Disk Imaging started", to, 0}};
    case 2:
        return {{"Disk Imaging", "Process Paused", 1}};
    case 3:
        return {{"Disk Imaging", "Process Resumed", 2}};
    case 4:
        return {{"Disk Imaging Aborted", to, 0}};
    case 5:
        return {{"Disk Imaging Completed", to, 0}};
    case CloneEvent::Failed:
        return {{"Disk Imaging Failed", n.text, 1}};
    case CloneEvent::BadSectors:
        return {{"Disk Imaging: bad sectors", n.text, 1}};
    default:
        return {};
    }
}
} // namespace

std::vector<LogRow> LogRowsFor(const Notice& notice, const LogContext& context) {
    // Channels not listed here give no rows.
    switch (notice.channel) {
    case LogChannel::FileStructure:
        return FileStructureRows(notice, context);
    case LogChannel::DiskProcessing:
        return DiskProcessingRows(notice, context);
    case LogChannel::Saving:
        return SavingRows(notice);
    case LogChannel::Cloning:
        return CloningRows(notice, context);
    case LogChannel::Imaging:
        return ImagingRows(notice, context);
    case LogChannel::RemoteSaving: {
        // The row is named by the text; codes 4 and 5 repeat it as description.
        int icon = 0;
        switch (notice.code) {
        case 3:
        case 9:
            icon = 2;
            break;
        case 4:
            icon = 6;
            break;
        case 5:
            icon = 7;
            break;
        case 8:
            icon = 1;
            break;
        default:
            break;
        }
        std::string description =
            notice.code == 4 || notice.code == 5 ? notice.text : "-------------------";
        return {{notice.text, description, icon}};
    }
    default:
        return {};
    }
}

LogContext LogContextFor(const Session& session) {
    LogContext c;
    // A code of 130 gives disk 2 with the session serial. A code below 128 leaves disk at 0 and
    // names the source by ImageFilePath.
    if (session.SourceDrive >= 128) {
        c.disk = session.SourceDrive - 128;
        c.serial = session.SerialNumber;
    } else {
        c.sourcePath = session.ImageFilePath;
    }
    // The chosen volume: set when a listed partition or a scanned volume is chosen.
    c.start = static_cast<std::uint32_t>(session.volumes.SelectedPartitionStart);
    // Without a chosen size, sizeText stays empty, and the start-and-size rows end at "Logical
    // Drive Size:".
    if (session.volumes.SelectedSizeSectors)
        c.sizeText = SelectedSizeTextFor(*session.volumes.SelectedSizeSectors);
    // scanEnd and destinationPath are not set here; they stay at 0 and empty unless the caller
    // fills them.
    if (session.DestinationDrive >= 128) {
        c.destinationDisk = session.DestinationDrive - 128;
        c.destinationSerial = session.DestinationSerialNumber;
    }
    c.imagePath = session.ImagingFilePath;
    return c;
}

} // namespace qnfat
