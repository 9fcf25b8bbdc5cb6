// One carving pass with the real signature database (data/signatures.txt,
// every record active) over a small source whose sectors are the input: the
// signature matching, the container subtypes and the format-aware file ends.
#include <fstream>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "tracer/SignatureTable.h"
#include "tracer/Tracer.h"

using namespace qnfat;

namespace {
const std::vector<SignatureRecord>& Database() {
    static const std::vector<SignatureRecord> records = [] {
        std::ifstream in(QNFAT_SIGNATURE_TABLE);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<SignatureRecord> parsed;
        std::vector<std::string> errors;
        if (!ParseSignatureTable(text.str(), parsed, errors) || parsed.empty())
            __builtin_trap(); // the fuzz run would test nothing
        for (SignatureRecord& r : parsed)
            r.selected = 1;
        return ActivateSelection(parsed, "8192"); // 8 MiB: larger than any input
    }();
    return records;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > (1u << 20) + 1)
        return 0;
    // The first byte: end trimming on or off, and how many blocks a read takes.
    const std::uint8_t flags = data[0];
    auto session = fuzz::SessionOver(data + 1, size - 1);
    session->SignatureList = Database();
    TraceOptions options;
    options.trim = (flags & 1) == 0;
    options.blocksPerRead = 1u + ((flags >> 1) & 3);
    EventSink sink;
    PauseGate gate;
    RunContext run{sink, gate};
    session->run.TracerRunning.store(1);
    RunTracer(*session, run, options);
    return 0;
}
