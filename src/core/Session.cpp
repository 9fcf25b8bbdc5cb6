#include "core/Session.h"

namespace qnfat {

bool Session::SelectSource(std::uint8_t code, std::string* error, const DeviceTree& tree) {
    auto source = OpenDrive(code, ImageFilePath, tree, error);
    if (!source) return false;
    source_ = std::move(source);
    SourceDrive = code;
    DriveSizeSectors = source_->SizeSectors();
    return true;
}

bool Session::SelectImage(const std::string& path, std::string* error) {
    auto source = FileSource::Open(path, error);
    if (!source) return false;
    ImageFilePath = path;
    SourceDrive = 0;
    QueryImageSize(path, DriveSizeSectors);
    source_ = std::move(source);
    return true;
}

void Session::UseSource(std::unique_ptr<SectorSource> source) {
    source_ = std::move(source);
    SourceDrive = 0;
    DriveSizeSectors = source_ ? source_->SizeSectors() : 0;
}

} // namespace qnfat
