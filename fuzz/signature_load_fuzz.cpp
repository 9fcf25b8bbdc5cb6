// The signature loader: the input is a Signature file (written to a memory file
// that the loader opens by path), and every record it keeps then carves one pass
// over the input itself as the source.
#include <string>

#include "FuzzSupport.h"
#include "tracer/Signature.h"
#include "tracer/Tracer.h"

using namespace qnfat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SignatureLoad load;
    std::string error;
    if (!LoadSignatures(fuzz::AsMemoryFile(data, size), load, &error))
        return 0;
    if (load.records.empty())
        return 0;
    (void)ActivateSelection(load.records, std::string(reinterpret_cast<const char*>(data),
                                                      std::min<std::size_t>(size, 12)));
    auto session = fuzz::SessionOver(data, size);
    session->SignatureList = std::move(load.records);
    EventSink sink;
    PauseGate gate;
    RunContext run{sink, gate};
    session->run.TracerRunning.store(1);
    RunTracer(*session, run);
    return 0;
}
