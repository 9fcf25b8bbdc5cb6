// The reader of Ziza Ruvize scan information files (.qf3): header and the
// traced-file tree, opened by path as the command does; then the walk that
// saving and listing make over the restored tree.
#include "FuzzSupport.h"
#include "scaninfo/ScanInfo.h"

using namespace qnfat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Session session;
    EventSink sink;
    if (!ReadTracerScanInfo(session, fuzz::AsMemoryFile(data, size), sink))
        return 0;
    std::uint64_t bytes = 0;
    ForEachTracedFile(session.TracedTreeRoot,
                      [&](const TracedNode&, const TracedNode&, const TracedNode& file) {
                          bytes += file.size + file.name.size();
                      });
    (void)CountTracedFiles(session.TracedTreeRoot);
    return bytes == UINT64_MAX ? 1 : 0;
}
