#pragma once
// Saving into a local folder. Names come from a disk and are hostile: they are
// made safe ("/", NUL, control characters, "." and ".." replaced) and every
// folder and file is created relative to an open directory with O_NOFOLLOW, so
// nothing is written outside the destination or through a link planted in it.
// Existing names are never reused: the new item gets " (1)", " (2)"... before
// its extension.
#include <string>

#include "fat/SaveDestination.h"

namespace qnfat {

class LocalFolderDestination final : public SaveDestination {
  public:
    explicit LocalFolderDestination(std::string folder) : folder_(std::move(folder)) {}
    std::unique_ptr<DestFolder> OpenTop(std::string* error) override;
    std::unique_ptr<DestFolder> MakeFolder(DestFolder& parent, const std::u16string& name,
                                           std::string* error) override;
    std::unique_ptr<DestFile> CreateFile(DestFolder& parent, const std::u16string& name,
                                         std::string* error) override;
    std::string DisplayText(const DestFolder& parent, const std::u16string& name) const override;

  private:
    std::string folder_;
};

// Checked before a long run: "" when `folder` exists as a writable folder or
// can be created (its nearest existing parent is a writable folder), else why
// not, with the system's reason ("Permission denied", ...).
std::string DestinationFolderProblem(const std::string& folder);

// A name from the disk made safe as one path component of at most 255 bytes.
std::string SafeLocalName(const std::u16string& name);
// "name (n).ext" for n >= 1.
std::string NumberedName(const std::string& name, int n);

} // namespace qnfat
