/*
 * Holds the user-visible texts of the signature scan in one namespace: error captions, the wizard
 * caption and help-page paths, the first page's intro and image-file labels, the type page's
 * column, button and size labels, and the progress dialog's messages. Every entry is a
 * compile-time constant C string, so callers name the text and the literal lives only here.
 */
#pragma once
// The Ziza Ruvize's user-visible texts, in one place.
namespace qnfat::TracerTexts {

inline constexpr const char* SignaturesMissing = "Failed to retrieve signatures information";
inline constexpr const char* SignaturesMissingCaption = "Error";
inline constexpr const char* SignatureFileDebug = "!Could not open the signature file.";
inline constexpr const char* WizardCaption = "Quarnel FAT Data Recovery - Wizard";
inline constexpr const char* HelpFirstPage = "::/fatfiletracerwizard.htm";
inline constexpr const char* HelpTypePage = "::/fileselectfiletypesforrecovery.htm";

// First page.
inline constexpr const char* SelectDrive = "Select appropriate Physical drive";
inline constexpr const char* MyComputer = "My Computer";
// Each entry is one row of the intro text. The entries that hold a single blank are the empty rows
// between its paragraphs.
inline constexpr const char* IntroLines[] = {
    "When damage to the drive is extremely ",
    "severe then this technology is the best to",
    "use for recovering files from the drive.",
    " ",
    "Over 300 file types can be traced and recovered,",
    "including Office Documents (Word - DOC, Excel - XLS,",
    "PowerPoint - PPT etc.), and any sort of commonly used",
    "graphics file, image, movie, and music formats",
    " ",
    "(JPEG, AVI, MPEG, MP3, WAV, BMP, TIFF,  ",
    "Corel Draw - CDR,Photoshop - PSD, and many more).",
};
inline constexpr const char* FileTitle = "File Title : ";
inline constexpr const char* FilePath = "File Path : ";
inline constexpr const char* FileExtension = "File Extension : ";
inline constexpr const char* FileSize = "File Size :";
inline constexpr const char* ImageNotOpened = "!The Image File Could not be Opened";
inline constexpr const char* ImageSizeUnknown = "!Could not retrieve Image File Size";

// Type page.
inline constexpr const char* ColumnName = "Name";
inline constexpr const char* ColumnExtension = "Extension";
inline constexpr const char* ColumnCategory = "Category";
inline constexpr const char* AllCategories = "All";
inline constexpr const char* SelectAll = "&Select All";
inline constexpr const char* DeselectAll = "&Deselect All";
inline constexpr const char* SizeLabel = "Size :";
inline constexpr const char* SizeUnit = "KB";
// A string, not a number. It pairs with SizeUnit, so the default reads as 2048 KB.
inline constexpr const char* DefaultSize = "2048";

// Progress dialog.
inline constexpr const char* PleaseWait = "Please wait...";
inline constexpr const char* Searching = "Searching for selected  file types";
inline constexpr const char* Completed = "Completed";
// A printf-style format: %d takes an int and %% prints a literal percent sign, so a value of 42
// gives "42 %".
inline constexpr const char* PercentFormat = "%d %%";
inline constexpr const char* AbortButton = "&Abort Processing";
inline constexpr const char* AbortQuestion = "Do you want to abort current scanning process? ";
inline constexpr const char* Aborted = "Ziza Ruvize aborted";

} // namespace qnfat::TracerTexts
