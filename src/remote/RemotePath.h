#pragma once
// Where a saved tree's folders go on the FTP server.
#include <string>

namespace qnfat {

// Remote folder path of a tree folder whose list head is `headPath` ("D:\#DR\A"):
// the head without its first three characters, behind the base directory and
// "//" (just the base when it is "/"), with "\" turned into "/".
std::string RemoteFolderPath(const std::string& base, const std::string& headPath);

} // namespace qnfat
