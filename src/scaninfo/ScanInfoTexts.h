/*
 * Keeps every message, default-name prefix, extension, dialog filter and debug trace used by the
 * scan information commands as constexpr C strings, so each text is defined once.
 */
#pragma once
// The scan information files' user-visible texts, in one place.
namespace qnfat::ScanInfoTexts {

inline constexpr const char* FatSaved = "Scan Info is Saved";
inline constexpr const char* TracerSaved = "Ziza Ruvize's Scan Information saved, successfully";
// The trailing space here and the leading space in OpenedAfter let the two pieces be joined around
// a file name without adding spacing.
inline constexpr const char* OpenedBefore = "Scan Info File ";
inline constexpr const char* OpenedAfter = " opened successfully";
inline constexpr const char* NotValid = "This is not a valid Quarnel FAT Scan Information file";
inline constexpr const char* SaveOnExitQuestion = "Do you want to save the scan information?";

// Default names and the file dialogs.
inline constexpr const char* SaveFatPrefix = "VI VEV Scan info, ";
inline constexpr const char* SaveTracerPrefix = "VI VEV Ziza Ruvize's Scan info, ";
inline constexpr const char* OpenPrefix = "VI VEV scan info, ";
inline constexpr const char* FatExtension = "qs3";
inline constexpr const char* TracerExtension = "qf3";
// Each filter is a run of description and pattern pairs separated by '|' and closed by '||'. The
// open filter lists both kinds and then all files.
inline constexpr const char* FatFilter = "Quarnel FAT scan info (*.qs3)|*.qs3||";
inline constexpr const char* TracerFilter = "Quarnel FAT Ziza Ruvize's scan info (*.qf3)|*.qf3||";
inline constexpr const char* OpenFilter =
    "Quarnel FAT Scan info (*.qs3)|*.qs3|Quarnel FAT Ziza Ruvize "
    "Scan info (*.qf3)|*.qf3|All Files (*.*)|*.*||";

// Debug traces.
inline constexpr const char* StoredAtDebug = "The file will be stored at ";
inline constexpr const char* NoWorkingFatDebug =
    "ERROR IN Scan Information file,could not able open data file to create Scan Information";
inline constexpr const char* NotValidFileDebug = "Not valid File";

} // namespace qnfat::ScanInfoTexts
