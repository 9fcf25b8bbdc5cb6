#include "core/Texts.h"

#include <cstdio>

namespace qnfat {

namespace {
std::string StartAndSize(const LogContext& c) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Start Sector[%d] ", static_cast<int>(c.start));
    return std::string(buf) + "Logical Drive Size:" + c.sizeText;
}

const char* Dashes = "------------------";

std::vector<LogRow> FileStructureRows(const Notice& n, const LogContext& c) {
    switch (n.code) {
    case 1:
        return {{"Processing Internal File Structure for FAT Partition", StartAndSize(c), 2},
                {"Creating Directory Structure for FAT Logical Drive", StartAndSize(c), 2}};
    case 2:
        return {{"Processing internal File Structure for FAT Partition", "Process Paused", 2}};
    case 3:
        return {{"Processing internal File Structure for FAT Partition", "Process Resumed", 2}};
    case 4:
        return {{"Processing internal File Structure for FAT Partition Aborted", StartAndSize(c), 0}};
    case 5: {
        char buf[64];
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
    case SavingUnreadableCluster:
        return {{"Unreadable cluster written as zeros", n.text, 1}};
    case SavingFailed:
        return {{"Saving failed", n.text, 1}};
    default:
        return {};
    }
}

std::vector<LogRow> DiskProcessingRows(const Notice& n, const LogContext& c) {
    char buf[256];
    switch (n.code) {
    case 1:
        std::snprintf(buf, sizeof buf, "Physical Drive selected #%d S.No:[%s] ", c.disk,
                      c.serial.c_str());
        return {{"Disk Processing", buf, 0}};
    case 2:
        return {{"Selected FAT Logical Drive ", StartAndSize(c), 0}};
    case 14:
        return {{"Logical Drive Detected ", n.text, 0}};
    default:
        return {};
    }
}
} // namespace

std::vector<LogRow> LogRowsFor(const Notice& notice, const LogContext& context) {
    switch (notice.channel) {
    case LogChannel::FileStructure:
        return FileStructureRows(notice, context);
    case LogChannel::DiskProcessing:
        return DiskProcessingRows(notice, context);
    case LogChannel::Saving:
        return SavingRows(notice);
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

} // namespace qnfat
