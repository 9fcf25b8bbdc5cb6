// The sector-size detection of image files: GPT headers at each candidate
// offset and on the last sector, the MBR's first start times each size, the
// boot sector at sector 0. Whatever the bytes, the answer is one of the four sizes.
#include "FuzzSupport.h"
#include "disk/SectorSizeDetect.h"

using namespace qnfat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemorySource source(fuzz::AsSectors(data, size));
    const std::uint32_t n = DetectSectorSize(source);
    if (n != 512 && n != 1024 && n != 2048 && n != 4096)
        __builtin_trap();
    (void)IsPlausibleBootSector(Bytes(data, size));
    return 0;
}
