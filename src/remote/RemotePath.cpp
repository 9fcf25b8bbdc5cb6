/*
 * Builds a tree folder's remote path by joining the base directory and the folder's list head.
 */
#include "remote/RemotePath.h"

#include <algorithm>

namespace qnfat {

std::string RemoteFolderPath(const std::string& base, const std::string& headPath) {
    std::string rest = headPath.size() > 3 ? headPath.substr(3) : std::string();
    // Example: base "/pub" and head "D:\#DR\A" give "/pub//#DR/A"; base "/" gives "/#DR/A".
    std::string path = base == "/" ? base + rest : base + "//" + rest;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

} // namespace qnfat
