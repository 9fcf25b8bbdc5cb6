#pragma once
// What a recovery wrote: every file (with its bytes), folder and link below a
// host folder, relative to it. Links are listed, never followed.
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "support/ImageBuilder.h"

namespace qnfat::test {

struct Listing {
    std::map<std::string, std::string> files;
    std::set<std::string> folders;
    std::set<std::string> links;
    bool operator==(const Listing&) const = default;
};

inline Listing ListHost(const std::string& top) {
    namespace fs = std::filesystem;
    Listing out;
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
