#include "core/Session.h"

#include <cstring>

namespace qnfat {

bool Session::SelectSource(std::uint8_t code, std::string* error, const DeviceTree& tree) {
    auto source = OpenDrive(code, ImageFilePath, tree, error);
    if (!source)
        return false;
    source_ = std::move(source);
    SourceDrive = code;
    DriveSizeSectors = source_->SizeSectors();
    SourceSectorSize = source_->LogicalSectorSize();
    return true;
}

bool Session::SelectImage(const std::string& path, std::string* error) {
    auto source = FileSource::Open(path, error);
    if (!source)
        return false;
    ImageFilePath = path;
    SourceDrive = 0;
    QueryImageSize(path, DriveSizeSectors);
    source_ = std::move(source);
    SourceSectorSize = source_->LogicalSectorSize();
    return true;
}

std::vector<std::uint32_t> Session::ReadDriveUnits(std::uint64_t first, std::uint32_t unitSectors,
                                                   std::uint32_t units, std::uint8_t* buffer) {
    if (source_)
        return ReadUnits(*source_, first, unitSectors, units, buffer);
    std::memset(buffer, 0, static_cast<std::size_t>(units) * unitSectors * 512);
    std::vector<std::uint32_t> all(units);
    for (std::uint32_t i = 0; i < units; ++i)
        all[i] = i;
    return all;
}

void Session::UseSource(std::unique_ptr<SectorSource> source) {
    source_ = std::move(source);
    SourceDrive = 0;
    DriveSizeSectors = source_ ? source_->SizeSectors() : 0;
    SourceSectorSize = source_ ? source_->LogicalSectorSize() : SectorSize;
}

} // namespace qnfat
