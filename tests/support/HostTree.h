#pragma once
// What a recovery wrote: every file (with its bytes), folder and link below a
// host folder, relative to it. Links are listed, never followed.
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "support/ImageBuilder.h"

namespace qnfat::test {

struct Listing {
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    std::set<std::string> links;
    bool operator==(const Listing&) const = default;

    // Every file and folder, folders ending in "/".
    std::set<std::string> Paths() const {
        std::set<std::string> out;
        for (const std::string& f : folders)
            out.insert(f + "/");
        for (const auto& [path, bytes] : files)
            out.insert(path);
        return out;
    }
};

// What a failing comparison shows: names and sizes, not megabytes of bytes.
inline void PrintTo(const Listing& l, std::ostream* os) {
    for (const auto& [path, bytes] : l.files)
        *os << "\n  " << path << " (" << bytes.size() << " bytes)";
    for (const std::string& f : l.folders)
        *os << "\n  " << f << "/";
    for (const std::string& k : l.links)
        *os << "\n  " << k << " (link)";
}

// Empty when `top` does not exist.
inline Listing ListHost(const std::string& top) {
    namespace fs = std::filesystem;
    Listing out;
    if (!fs::exists(top))
        return out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
         ++it) {
        std::string rel = fs::relative(it->path(), top).string();
        if (it->is_symlink())
            out.links.insert(rel);
        else if (it->is_directory())
            out.folders.insert(rel);
        else
            out.files[rel] = ReadFileText(it->path().string());
    }
    return out;
}

} // namespace qnfat::test
