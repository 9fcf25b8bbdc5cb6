/*
 * Lists the machine's whole disks and describes each one for the disk pages. Facts are gathered
 * per block device in one of two ways: from the udev database through detail::GatherUdevFacts, or
 * from sysfs. On the sysfs path, each device's udev properties are looked up by major:minor and
 * sysfs attributes fill the gaps. ListedInOrder then drops devices that are not listed and sorts
 * the rest by kernel name, and that position becomes the disk's number, which drive code 128 + n
 * also uses. DescribeDisk turns the facts into the texts shown: bus, interface, media type, model,
 * serial and firmware.
 */
#include "disk/DriveEnumeration.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace qnfat {

namespace fs = std::filesystem;

namespace {

// sysfs and udev files are small; anything longer is not what we expect.
constexpr std::size_t MaxAttributeBytes = 4096;

// Reads at most MaxAttributeBytes and ignores the rest. It returns false only when the file cannot
// be opened, so a read error part way through returns what was read before it.
bool ReadSmallFile(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[MaxAttributeBytes];
    std::size_t used = 0;
    while (used < sizeof buf) {
        ssize_t n = ::read(fd, buf + used, sizeof buf - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.assign(buf, used);
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0';
}

// Trimmed, with control bytes dropped: these texts come from device firmware.
std::string Clean(const std::string& text) {
    // Bytes below 0x20 and the byte 0x7f are removed first, so tabs, newlines and NULs are already
    // gone and the trim only removes spaces. Bytes from 0x80 up are kept, so UTF-8 text passes
    // through.
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            out += c;
    std::size_t first = 0, last = out.size();
    while (first < last && IsBlank(out[first]))
        ++first;
    while (last > first && IsBlank(out[last - 1]))
        --last;
    return out.substr(first, last - first);
}

std::string Attribute(const std::string& path) {
    std::string text;
    return ReadSmallFile(path, text) ? Clean(text) : std::string();
}

bool ParseU64(const std::string& text, std::uint64_t& out) {
    // Twenty digits is the most a 64-bit value can need. On any failure `out` is left as it was.
    if (text.empty() || text.size() > 20)
        return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // The overflow test comes before the multiply. With v = 1844674407370955161, d = 6 fails
        // the test, so 18446744073709551616 is refused, while d = 5 passes.
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

bool ParseDevNumbers(const std::string& text, std::uint32_t& major, std::uint32_t& minor) {
    // Parses "major:minor" as sysfs writes it, for example "8:16". A second colon makes the minor
    // part fail to parse.
    auto colon = text.find(':');
    std::uint64_t a = 0, b = 0;
    if (colon == std::string::npos || !ParseU64(text.substr(0, colon), a) ||
        !ParseU64(text.substr(colon + 1), b) || a > UINT32_MAX || b > UINT32_MAX)
        return false;
    major = static_cast<std::uint32_t>(a);
    minor = static_cast<std::uint32_t>(b);
    return true;
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

} // namespace

// The attributes that stand in for udev's properties when it has none.
void detail::ReadSysFallbacks(const std::string& blockDir, DiskFacts& f) {
    // Each field falls back in turn. The serial comes from serial, then device/serial, then VPD
    // page 0x80. The firmware comes from firmware_rev, then rev. backing_file is read from the
    // loop folder.
    f.sysModel = Attribute(blockDir + "/device/model");
    f.sysVendor = Attribute(blockDir + "/device/vendor");
    f.sysSerial = Attribute(blockDir + "/serial");
    if (f.sysSerial.empty())
        f.sysSerial = Attribute(blockDir + "/device/serial");
    if (f.sysSerial.empty()) {
        std::string page;
        if (ReadSmallFile(blockDir + "/device/vpd_pg80", page))
            f.sysSerial = SerialFromVpdPage80(page);
    }
    f.sysFirmware = Attribute(blockDir + "/device/firmware_rev");
    if (f.sysFirmware.empty())
        f.sysFirmware = Attribute(blockDir + "/device/rev");
    f.backingFile = Attribute(blockDir + "/loop/backing_file");
}

namespace {

// One device of <sysRoot>/block. `full` also reads the properties.
DiskFacts SysfsFacts(const DeviceTree& tree, const std::string& name, bool full) {
    DiskFacts f;
    f.kernelName = name;
    std::string blockDir = tree.sysRoot + "/block/" + name;
    std::error_code ec;
    // The canonical path runs through /sys/devices, which is what IsVirtualPath and BusFromPath
    // inspect. The unresolved path is kept if it cannot be resolved.
    fs::path real = fs::canonical(blockDir, ec);
    f.sysPath = ec ? blockDir : real.string();
    ParseU64(Attribute(blockDir + "/size"), f.sizeSectors);
    // The light pass stops here: name, path and size are all that ListedInOrder needs.
    if (!full)
        return f;

    f.removable = Attribute(blockDir + "/removable") == "1";
    std::string devName;
    std::string uevent;
    if (ReadSmallFile(blockDir + "/uevent", uevent)) {
        std::size_t pos = 0;
        // Scans the uevent lines for DEVNAME; if the key appears more than once, the last one
        // wins.
        while (pos < uevent.size()) {
            std::size_t end = uevent.find('\n', pos);
            if (end == std::string::npos)
                end = uevent.size();
            std::string line = uevent.substr(pos, end - pos);
            if (StartsWith(line, "DEVNAME="))
                devName = Clean(line.substr(8));
            pos = end + 1;
        }
    }
    bool haveDev = ParseDevNumbers(Attribute(blockDir + "/dev"), f.major, f.minor);
    // A DEVNAME that climbs out of /dev is not taken.
    if (devName.empty() || devName.find("..") != std::string::npos) {
        devName = name;
        std::replace(devName.begin(), devName.end(), '!', '/');
    }
    f.devicePath = tree.devRoot + "/" + devName;
    // udev's database names each block device b<major>:<minor>, so it is read only when the dev
    // numbers parsed.
    if (haveDev) {
        std::string db;
        if (ReadSmallFile(tree.udevRoot + "/data/b" + std::to_string(f.major) + ":" +
                              std::to_string(f.minor),
                          db))
            f.udev = ParseUdevDatabase(db);
    }
    detail::ReadSysFallbacks(blockDir, f);
    return f;
}

bool GatherSysfsFacts(const DeviceTree& tree, bool full, std::vector<DiskFacts>& out,
                      std::string& error) {
    std::error_code ec;
    fs::directory_iterator it(tree.sysRoot + "/block", ec);
    if (ec) {
        error = "cannot read " + tree.sysRoot + "/block: " + ec.message();
        return false;
    }
    // Appends in directory order; the caller does the sorting.
    for (const auto& entry : it)
        out.push_back(SysfsFacts(tree, entry.path().filename().string(), full));
    return true;
}

bool IsVirtualPath(const std::string& sysPath) {
    return sysPath.find("/devices/virtual/") != std::string::npos;
}

// Keeps the listed disks and puts them in drive-code order.
void ListedInOrder(std::vector<DiskFacts>& facts) {
    // Erases first, then sorts by DiskNameLess; the resulting index is the disk's number.
    std::erase_if(facts, [](const DiskFacts& f) {
        return !IsListedDisk(f.kernelName, IsVirtualPath(f.sysPath), f.sizeSectors);
    });
    std::sort(facts.begin(), facts.end(), [](const DiskFacts& a, const DiskFacts& b) {
        return DiskNameLess(a.kernelName, b.kernelName);
    });
}

// The bus a device hangs on, from its path under /sys/devices.
std::string BusFromPath(const DiskFacts& f) {
    bool scsiHost = false, virtio = false, ata = false, usb = false, nvme = false, mmc = false;
    // Only the part below /devices/ names buses; the folders above it do not.
    const std::string& p = f.sysPath;
    std::size_t pos = p.find("/devices/");
    // When the path has no /devices/, the start lands past the end and the loop is skipped, so
    // only the loop-device name test below applies.
    pos = pos == std::string::npos ? p.size() + 1 : pos + 9;
    while (pos <= p.size()) {
        std::size_t end = p.find('/', pos);
        if (end == std::string::npos)
            end = p.size();
        std::string part = p.substr(pos, end - pos);
        auto digitAfter = [&](std::size_t n) {
            return part.size() > n && std::isdigit(static_cast<unsigned char>(part[n]));
        };
        if (StartsWith(part, "usb") && digitAfter(3))
            usb = true;
        else if (StartsWith(part, "ata") && digitAfter(3))
            ata = true;
        else if (part == "nvme" || (StartsWith(part, "nvme") && digitAfter(4)))
            nvme = true;
        else if (part == "mmc_host" || (StartsWith(part, "mmc") && digitAfter(3)))
            mmc = true;
        else if (StartsWith(part, "host") && digitAfter(4))
            scsiHost = true;
        else if (StartsWith(part, "virtio") && digitAfter(6))
            virtio = true;
        pos = end + 1;
    }
    // The checks go in precedence order, not path order. A USB disk's path also holds a SCSI hostN
    // folder, so usb must win over scsi.
    if (usb)
        return "usb";
    if (ata)
        return "ata";
    if (nvme)
        return "nvme";
    if (mmc)
        return "mmc";
    if (scsiHost)
        return "scsi";
    if (virtio)
        return "virtio";
    if (StartsWith(f.kernelName, "loop"))
        return "loop";
    return "";
}

std::string InterfaceText(const std::string& bus) {
    static const std::pair<const char*, const char*> names[] = {
        {"ata", "IDE"},       {"usb", "USB"},       {"scsi", "SCSI"},
        {"nvme", "NVMe"},     {"virtio", "Virtio"}, {"mmc", "SD/MMC"},
        {"ieee1394", "1394"}, {"loop", "Loop"},     {"memstick", "Memory Stick"},
    };
    for (const auto& [key, text] : names)
        if (bus == key)
            return text;
    if (bus.empty())
        return "Unknown";
    // A bus not in the table is shown upper-cased, so "spi" becomes "SPI".
    std::string upper = bus;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

std::string Lookup(const std::map<std::string, std::string>& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

// An _ENC property decoded, else the plain one with its '_' as blanks.
std::string UdevText(const std::map<std::string, std::string>& m, const char* key) {
    // For example, with no ID_MODEL_ENC, an ID_MODEL of "Disk_Model_1" gives "Disk Model 1".
    std::string enc = DecodeUdevEncoded(Lookup(m, (std::string(key) + "_ENC").c_str()));
    if (!enc.empty())
        return enc;
    std::string plain = Lookup(m, key);
    std::replace(plain.begin(), plain.end(), '_', ' ');
    return Clean(plain);
}

// Splits a kernel name into the driver's family and the rest: the letters of
// sd/hd/vd/xvd disks are an index ("sdaa" is family "sd", index "aa").
struct NameParts {
    std::string family;
    std::string letterIndex;
    std::string rest;
};

NameParts SplitName(const std::string& name) {
    std::size_t alpha = 0;
    while (alpha < name.size() && std::isalpha(static_cast<unsigned char>(name[alpha])))
        ++alpha;
    NameParts parts{name.substr(0, alpha), "", name.substr(alpha)};
    // A family prefix counts only when letters follow it. "sdb3" splits into sd, b and 3, while
    // "nvme0n1" keeps family nvme and rest 0n1 with no index.
    for (const char* prefix : {"xvd", "sd", "hd", "vd"}) {
        std::size_t n = std::strlen(prefix);
        if (alpha > n && name.compare(0, n, prefix) == 0) {
            parts.family = prefix;
            parts.letterIndex = name.substr(n, alpha - n);
            break;
        }
    }
    return parts;
}

// Natural order of the rest of a name: digit runs by value, others by bytes.
int CompareNatural(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (da && db) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            std::size_t zi = i, zj = j;
            // Leading zeros are skipped but the last digit of a run is kept, so "007" and "7"
            // compare equal here and "0" stays "0".
            while (zi + 1 < ei && a[zi] == '0')
                ++zi;
            while (zj + 1 < ej && b[zj] == '0')
                ++zj;
            // A longer run of significant digits is the larger number, and runs of the same length
            // compare by bytes. For rests "0n2" and "0n10", 2 has one digit and 10 has two, so the
            // result is -1.
            if (ei - zi != ej - zj)
                return ei - zi < ej - zj ? -1 : 1;
            int c = a.compare(zi, ei - zi, b, zj, ej - zj);
            if (c != 0)
                return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        // A digit sorts before any other byte in the same place.
        if (da != db)
            return da ? -1 : 1;
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // When one text is a prefix of the other, the shorter one comes first.
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

} // namespace

bool IsListedDisk(const std::string& name, bool isVirtual, std::uint64_t sizeSectors) {
    if (name.empty())
        return false;
    // RAM disks, zram, device-mapper, md RAID, optical and floppy nodes are never listed.
    for (const char* prefix : {"ram", "zram", "dm-", "md", "sr", "fd"})
        if (StartsWith(name, prefix))
            return false;
    // An unattached loop or nbd slot has size 0; it holds nothing to read.
    if (isVirtual && sizeSectors == 0)
        return false;
    return true;
}

bool DiskNameLess(const std::string& a, const std::string& b) {
    NameParts pa = SplitName(a), pb = SplitName(b);
    if (pa.family != pb.family)
        return pa.family < pb.family;
    // A shorter letter index sorts first, so sdz comes before sdaa.
    if (pa.letterIndex.size() != pb.letterIndex.size())
        return pa.letterIndex.size() < pb.letterIndex.size();
    if (pa.letterIndex != pb.letterIndex)
        return pa.letterIndex < pb.letterIndex;
    int c = CompareNatural(pa.rest, pb.rest);
    if (c != 0)
        return c < 0;
    return a < b; // "nvme01" and "nvme1": still a strict order
}

std::map<std::string, std::string> ParseUdevDatabase(const std::string& text) {
    std::map<std::string, std::string> props;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        // Only property lines of the form "E:KEY=value" are kept. A later duplicate key overwrites
        // an earlier one, and a line such as "E:=x" with an empty key is skipped.
        if (!StartsWith(line, "E:"))
            continue;
        auto eq = line.find('=');
        if (eq == std::string::npos || eq == 2)
            continue;
        props[line.substr(2, eq - 2)] = line.substr(eq + 1);
    }
    return props;
}

std::string DecodeUdevEncoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Decodes \xHH only when all four characters are present, so "A\x20B" gives "A B";
        // anything else is copied as is. The result is cleaned, so a decoded control byte is
        // dropped.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return Clean(out);
}

std::string SerialFromVpdPage80(const std::string& page) {
    // Byte 1 is the page code, bytes 2-3 the length of what follows byte 3.
    if (page.size() < 4 || static_cast<unsigned char>(page[1]) != 0x80)
        return "";
    std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(page[2])) << 8 |
                         static_cast<unsigned char>(page[3]);
    // The stated length is capped at what was read: a length of 0x0100 on a 20-byte page takes
    // only bytes 4 to 19.
    length = std::min(length, page.size() - 4);
    return Clean(page.substr(4, length));
}

PhysicalDisk DescribeDisk(const DiskFacts& f) {
    PhysicalDisk d;
    d.kernelName = f.kernelName;
    d.devicePath = f.devicePath;
    d.major = f.major;
    d.minor = f.minor;
    d.totalSectors = f.sizeSectors;
    // Sizes near 2^64 bytes are nonsense from a hostile tree; keep the product finite.
    d.sizeBytes = f.sizeSectors > UINT64_MAX / 512 ? UINT64_MAX : f.sizeSectors * 512;
    // Cylinders are counted whole; the leftover sectors are dropped.
    d.totalCylinders = f.sizeSectors / DiskSectorsPerCylinder;
    d.removable = f.removable;

    d.bus = Clean(Lookup(f.udev, "ID_BUS"));
    if (d.bus.empty())
        d.bus = BusFromPath(f);
    d.interfaceType = InterfaceText(d.bus);
    // Removable takes precedence over the bus, and mmc is always shown as removable.
    if (d.removable || d.bus == "mmc")
        d.mediaType = "Removable Media";
    else if (d.bus == "usb" || d.bus == "ieee1394")
        d.mediaType = "External hard disk media";
    else
        d.mediaType = "Fixed hard disk media";

    d.model = UdevText(f.udev, "ID_MODEL");
    if (d.model.empty())
        d.model = f.sysModel;
    if (d.bus == "usb") {
        std::string vendor = UdevText(f.udev, "ID_VENDOR");
        if (vendor.empty())
            vendor = f.sysVendor;
        // A USB model gets its vendor in front, unless the model already begins with it.
        if (!vendor.empty() && !StartsWith(d.model, vendor.c_str()))
            d.model = d.model.empty() ? vendor : vendor + " " + d.model;
    }
    // As a last resort, the model is the backing file's path, which is empty unless that sysfs
    // attribute gave a value.
    if (d.model.empty())
        d.model = f.backingFile;

    d.serialNumber = Clean(Lookup(f.udev, "ID_SERIAL_SHORT"));
    if (d.serialNumber.empty())
        d.serialNumber = f.sysSerial;
    d.firmware = Clean(Lookup(f.udev, "ID_REVISION"));
    if (d.firmware.empty())
        d.firmware = f.sysFirmware;
    return d;
}

std::vector<std::string> ListPhysicalDiskNames(const DeviceTree& tree) {
    std::vector<DiskFacts> facts;
    std::string error;
    // A light sysfs pass with no properties; if /sys/block cannot be read, the list is simply
    // empty.
    GatherSysfsFacts(tree, false, facts, error);
    ListedInOrder(facts);
    std::vector<std::string> names;
    for (const DiskFacts& f : facts)
        names.push_back(f.kernelName);
    return names;
}

DiskEnumeration EnumeratePhysicalDisks(const DeviceTree& tree, EnumerationMethod method) {
    DiskEnumeration result;
    std::vector<DiskFacts> facts;
    bool useUdev = method == EnumerationMethod::Udev;
    // Auto uses udev only for the live tree, with all three roots at their defaults and udev's
    // data folder present, so any other tree goes through sysfs.
    if (method == EnumerationMethod::Auto) {
        const DeviceTree live;
        std::error_code ec;
        useUdev = tree.sysRoot == live.sysRoot && tree.udevRoot == live.udevRoot &&
                  tree.devRoot == live.devRoot && fs::is_directory(live.udevRoot + "/data", ec);
    }
    if (useUdev) {
        std::string error;
        if (detail::GatherUdevFacts(facts, error)) {
            result.usedUdev = true;
        } else if (method == EnumerationMethod::Udev) {
            result.error = error;
            return result;
        } else {
            // Whatever the failed udev pass gathered is dropped before sysfs starts again.
            facts.clear();
        }
    }
    if (!result.usedUdev && !GatherSysfsFacts(tree, true, facts, result.error))
        return result;
    ListedInOrder(facts);
    for (const DiskFacts& f : facts) {
        result.disks.push_back(DescribeDisk(f));
        // The number is the position after sorting: the n of "Disk # n" and of drive code 128 + n.
        result.disks.back().number = static_cast<int>(result.disks.size() - 1);
    }
    return result;
}

} // namespace qnfat
