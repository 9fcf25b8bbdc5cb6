// The libudev road to the disks: udev's database knows the serial number,
// model and firmware revision that sysfs alone often does not.
#include <libudev.h>
#include <sys/sysmacros.h>

#include <memory>

#include "disk/DriveEnumeration.h"

namespace qnfat::detail {

namespace {
// One deleter overloaded for each libudev type, so the single UdevPtr alias releases every object
// with its matching unref call, also on the early returns below.
struct UdevFree {
    void operator()(udev* p) const { udev_unref(p); }
    void operator()(udev_enumerate* p) const { udev_enumerate_unref(p); }
    void operator()(udev_device* p) const { udev_device_unref(p); }
};
template <class T> using UdevPtr = std::unique_ptr<T, UdevFree>;

// libudev getters give null for a missing attribute or property; this turns that into an empty
// string, so DiskFacts fields never receive a null.
std::string Text(const char* s) {
    return s ? s : "";
}
} // namespace

// Appends one DiskFacts to out for each whole disk of the block subsystem; partitions are left out
// by the DEVTYPE match. Returns false with error set only when udev or the enumeration cannot
// start. A device that cannot be looked up after the scan is skipped without failing.
bool GatherUdevFacts(std::vector<DiskFacts>& out, std::string& error) {
    UdevPtr<udev> context(udev_new());
    if (!context) {
        error = "libudev could not be started";
        return false;
    }
    UdevPtr<udev_enumerate> list(udev_enumerate_new(context.get()));
    if (!list || udev_enumerate_add_match_subsystem(list.get(), "block") < 0 ||
        udev_enumerate_add_match_property(list.get(), "DEVTYPE", "disk") < 0 ||
        udev_enumerate_scan_devices(list.get()) < 0) {
        error = "libudev could not list the block devices";
        return false;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list.get())) {
        const char* sysPath = udev_list_entry_get_name(entry);
        if (!sysPath)
            continue;
        UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), sysPath));
        if (!device)
            continue; // gone since the scan
        DiskFacts f;
        f.kernelName = Text(udev_device_get_sysname(device.get()));
        f.sysPath = sysPath;
        f.devicePath = Text(udev_device_get_devnode(device.get()));
        dev_t number = udev_device_get_devnum(device.get());
        f.major = ::major(number);
        f.minor = ::minor(number);
        // The attribute text ends in a newline, which is stripped. The value is kept only when it
        // is 1 to 19 plain digits, so stoull can neither throw nor overflow; otherwise sizeSectors
        // keeps its default.
        std::string size = Text(udev_device_get_sysattr_value(device.get(), "size"));
        while (!size.empty() && size.back() == '\n')
            size.pop_back();
        // 19 digits cannot overflow 64 bits.
        if (!size.empty() && size.size() <= 19 &&
            size.find_first_not_of("0123456789") == std::string::npos)
            f.sizeSectors = std::stoull(size);
        // True only when the attribute text begins with "1"; a missing attribute reads as "" and
        // gives false.
        f.removable =
            Text(udev_device_get_sysattr_value(device.get(), "removable")).rfind("1", 0) == 0;
        // Every udev property is copied by name into f.udev, so later steps can read any key
        // without this loop naming it.
        udev_list_entry* prop = nullptr;
        udev_list_entry_foreach(prop, udev_device_get_properties_list_entry(device.get())) {
            const char* key = udev_list_entry_get_name(prop);
            if (key)
                f.udev[key] = Text(udev_list_entry_get_value(prop));
        }
        ReadSysFallbacks(sysPath, f);
        // A disk with no device node from udev is still listed, under /dev/ followed by its kernel
        // name.
        if (f.devicePath.empty())
            f.devicePath = "/dev/" + f.kernelName;
        out.push_back(std::move(f));
    }
    return true;
}

} // namespace qnfat::detail
