#pragma once
// Where saved files go. The tree walk and the extraction are written once over
// this interface; a local folder and an FTP server implement it.
#include <cstdint>
#include <memory>
#include <string>

namespace qnfat {

// A folder at the destination, as the destination tracks it.
class DestFolder {
  public:
    virtual ~DestFolder() = default;
    // How the folder is shown in the log ("/out/#DR/Mail", "/#DR/Mail").
    virtual std::string DisplayPath() const = 0;
};

// A file being written. Nothing is final until Commit; a file that is dropped
// without Commit is removed, so a partial file is never left as if complete.
class DestFile {
  public:
    virtual ~DestFile() = default;
    virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
    // Finishes the file and gives it the FAT write date and time (local time).
    virtual bool Commit(std::uint16_t fatDate, std::uint16_t fatTime) = 0;
    // Where the file ended up, for reports.
    virtual std::string Path() const = 0;
    virtual std::string Error() const = 0;
};

class SaveDestination {
  public:
    virtual ~SaveDestination() = default;
    // The destination's top folder, under which "#DR" is made.
    virtual std::unique_ptr<DestFolder> OpenTop(std::string* error) = 0;
    // Makes a new folder with this name (made safe and unique by the destination).
    virtual std::unique_ptr<DestFolder> MakeFolder(DestFolder& parent, const std::u16string& name,
                                                   std::string* error) = 0;
    // Creates a new file; an existing file is never overwritten.
    virtual std::unique_ptr<DestFile> CreateFile(DestFolder& parent, const std::u16string& name,
                                                 std::string* error) = 0;
    // The text shown for an item while it is saved.
    virtual std::string DisplayText(const DestFolder& parent, const std::u16string& name) const = 0;
    // A failed write ends the save (a full local disk) or only fails its item (an
    // upload the server refused).
    virtual bool StopOnWriteFailure() const { return true; }
};

} // namespace qnfat
