/*
 * Keeps the session's one current sector source and puts a pause-gated wrapper in front of it, so
 * every read an operation makes through the session first waits on run.gate. Each Select method
 * opens or takes a source and hands it to Adopt. It then fills SourceDrive, DriveSizeSectors and
 * SourceSectorSize from that source. The wrapper holds a reference into the source, so Adopt has
 * to drop the wrapper before it replaces the source.
 */
#include "core/Session.h"

#include <cstring>

namespace qnfat {

namespace {
// The session's source as its operations read it: each read first passes the
// pause gate, so no read starts while the abort question is shown.
class GatedSource final : public SectorSource {
  public:
    GatedSource(SectorSource& inner, PauseGate& gate) : inner_(inner), gate_(gate) {
        SetLogicalSectorSize(inner.LogicalSectorSize());
    }
    // Only Read waits on the gate. The size, description and loss queries pass straight through,
    // so they still answer while the abort question is shown.
    bool Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) override {
        gate_.Wait();
        return inner_.Read(sector, buffer, bytes);
    }
    std::uint64_t SizeSectors() const override { return inner_.SizeSectors(); }
    std::string Describe() const override { return inner_.Describe(); }
    bool Lost() const override { return inner_.Lost(); }
    std::uint64_t LostAt() const override { return inner_.LostAt(); }
    std::uint64_t NextDataSector(std::uint64_t sector) const override {
        return inner_.NextDataSector(sector);
    }

  private:
    SectorSource& inner_;
    PauseGate& gate_;
};
} // namespace

void Session::Adopt(std::unique_ptr<SectorSource> source) {
    // The wrapper refers to the old source, so it is released first and never outlives what it
    // points at.
    gated_.reset();
    source_ = std::move(source);
    if (source_)
        gated_ = std::make_unique<GatedSource>(*source_, run.gate);
}

bool Session::SelectSource(std::uint8_t code, std::string* error, const DeviceTree& tree) {
    auto source = OpenDrive(code, ImageFilePath, tree, error);
    if (!source)
        return false;
    Adopt(std::move(source));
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
    // Opens the file a second time, only to get its size. If that fails, DriveSizeSectors keeps
    // its previous value.
    QueryImageSize(path, DriveSizeSectors);
    Adopt(std::move(source));
    SourceSectorSize = source_->LogicalSectorSize();
    return true;
}

void Session::SelectOpened(std::unique_ptr<FileSource> source) {
    // Read before the move below, which leaves `source` empty.
    ImageFilePath = source->Describe();
    SourceDrive = 0;
    DriveSizeSectors = source->SizeSectors();
    Adopt(std::move(source));
    SourceSectorSize = source_->LogicalSectorSize();
}

std::vector<std::uint32_t> Session::ReadDriveUnits(std::uint64_t first, std::uint32_t unitSectors,
                                                   std::uint32_t units, std::uint8_t* buffer) {
    if (gated_)
        return ReadUnits(*gated_, first, unitSectors, units, buffer);
    // With no source the buffer is zeroed and every unit index from 0 to units-1 is returned as
    // unreadable. For example, units = 3 gives {0, 1, 2}.
    std::memset(buffer, 0, static_cast<std::size_t>(units) * unitSectors * 512);
    std::vector<std::uint32_t> all(units);
    for (std::uint32_t i = 0; i < units; ++i)
        all[i] = i;
    return all;
}

void Session::UseSource(std::unique_ptr<SectorSource> source) {
    Adopt(std::move(source));
    SourceDrive = 0;
    DriveSizeSectors = source_ ? source_->SizeSectors() : 0;
    // A null source is allowed: it gives size 0 and the SectorSize constant.
    SourceSectorSize = source_ ? source_->LogicalSectorSize() : SectorSize;
}

} // namespace qnfat
