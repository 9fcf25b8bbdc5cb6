#include "imaging/SectorCopy.h"

#include <algorithm>
#include <cstring>

#include "core/AlignedBuffer.h"

namespace qnfat {

int ChunkProgressPercent(std::uint64_t done, std::uint64_t count) {
    if (count == 0)
        return 100;
    double percent = static_cast<double>(done) * 100.0 / static_cast<double>(count);
    return static_cast<int>(std::min(percent, 100.0));
}

namespace {

class Copier {
  public:
    Copier(const CopyRequest& request, RunContext& run)
        : r_(request), run_(run),
          batchSectors_(std::max<std::uint32_t>(1, request.chunksPerWrite) * ChunkSectors),
          buffer_(static_cast<std::size_t>(batchSectors_) * SectorBytes) {
        result_.count = r_.count;
    }

    CopyResult Run() {
        const std::uint64_t chunks = r_.count / ChunkSectors;
        for (std::uint64_t i = 0; i < chunks; ++i) {
            Progress(i);
            if (!PassGate())
                return Stopped();
            if (filled_ + ChunkSectors > batchSectors_ && !Flush())
                return result_;
            std::uint64_t first = i * ChunkSectors;
            if (r_.source.Read(first, Slot(), ChunkSectors * SectorBytes)) {
                filled_ += ChunkSectors;
                continue;
            }
            TraceReadFailure(first);
            if (r_.source.Lost())
                return SourceLost();
            // Sector by sector; a pause in between may flush, so each sector
            // goes to the slot that is next at that moment.
            for (std::uint32_t k = 0; k < ChunkSectors; ++k) {
                if (k > 0 && !PassGate())
                    return Stopped();
                if (r_.source.Lost())
                    return SourceLost();
                CopySector(first + k, Slot());
                ++filled_;
            }
        }
        for (std::uint64_t s = chunks * ChunkSectors; s < r_.count; ++s) {
            if (!PassGate())
                return Stopped();
            if (filled_ == batchSectors_ && !Flush())
                return result_;
            if (r_.source.Lost())
                return SourceLost();
            CopySector(s, Slot());
            ++filled_;
        }
        if (!Flush())
            return result_;
        result_.completed = true;
        return result_;
    }

  private:
    std::uint8_t* Slot() { return buffer_.data() + std::size_t{filled_} * SectorBytes; }

    void Progress(std::uint64_t i) {
        std::uint64_t done = ChunkProgressDone(i, r_.count);
        int percent = ChunkProgressPercent(done, r_.count);
        if (!throttle_.Due(percent))
            return;
        qnfat::Progress p;
        p.phase = r_.phase;
        p.percent = percent;
        p.current = done;
        p.total = r_.count;
        run_.sink.OnProgress(p);
    }

    // Waits while the user is asked whether to abort; false once stopped. What
    // was read is written before the wait, so a confirmed abort writes nothing.
    bool PassGate() {
        if (run_.gate.Paused() && !Flush())
            return false;
        run_.gate.Wait();
        return !run_.Stopped();
    }

    // A source that is gone ends the copy: retrying every sector would fill the
    // rest of the destination with markers.
    CopyResult SourceLost() {
        if (!Flush())
            return result_;
        result_.error = SourceLostText(r_.source) + " " + std::to_string(result_.written) + " of " +
                        std::to_string(r_.count) + " sectors were written.";
        return result_;
    }

    // Ends the run at a stop, or at a write failure met on the way to the gate.
    CopyResult Stopped() {
        if (failed_ || !Flush())
            return result_; // what was read before the stop is written
        result_.aborted = true;
        return result_;
    }

    // One sector: read, up to two retries, else the marker. One write per sector.
    void CopySector(std::uint64_t sector, std::uint8_t* out) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            run_.gate.Wait(); // a bad sector's retries can take long: no read while paused
            if (r_.source.Read(sector, out, SectorBytes)) {
                if (attempt > 0)
                    ++result_.retriedSectors;
                return;
            }
            TraceReadFailure(sector);
        }
        std::memcpy(out, BadSectorMarker().data(), SectorBytes);
        result_.badSectors.push_back(sector);
        if (r_.badList)
            r_.badList->Add(sector);
    }

    // Writes the gathered sectors; false (with the result filled) when the
    // destination refused them.
    bool Flush() {
        if (filled_ == 0)
            return true;
        std::size_t bytes = std::size_t{filled_} * SectorBytes;
        WriteError error;
        std::size_t done = r_.sink.Write(result_.written, buffer_.data(), bytes, error);
        if (done < bytes) {
            result_.failedSector = result_.written + done / SectorBytes;
            result_.written = result_.failedSector;
            result_.writeError = error;
            failed_ = true;
            if (r_.debug)
                r_.debug->Trace("Write Failed. Error Number:%d", error.errorNumber);
            filled_ = 0;
            return false;
        }
        result_.written += filled_;
        filled_ = 0;
        return true;
    }

    void TraceReadFailure(std::uint64_t sector) {
        if (r_.debug)
            r_.debug->Trace("!ReadDrive failed at sector: %llu",
                            static_cast<unsigned long long>(sector));
    }

    const CopyRequest& r_;
    RunContext& run_;
    const std::uint32_t batchSectors_;
    AlignedBuffer buffer_;
    std::uint32_t filled_ = 0; // sectors gathered in buffer_
    bool failed_ = false;      // the destination refused a write
    ProgressThrottle throttle_;
    CopyResult result_;
};

} // namespace

CopyResult CopySectors(const CopyRequest& request, RunContext& run) {
    return Copier(request, run).Run();
}

} // namespace qnfat
