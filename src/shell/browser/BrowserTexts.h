#pragma once
// The texts the folder tree, the file list, the Find command and the preview
// show, in one place.
namespace qnfat::shell::BrowserTexts {

inline constexpr const char* RootItem = "Root";

inline constexpr const char* ColumnName = "File Name";
inline constexpr const char* ColumnSize = "Size(Bytes)";
inline constexpr const char* ColumnType = "Type";
inline constexpr const char* ColumnCluster = "ClusterID";
inline constexpr const char* ColumnCreated = "Creation Date";
inline constexpr const char* ColumnModified = "Modification Date";
inline constexpr const char* ColumnCondition = "Condition";

inline constexpr const char* TypeFolder = "Folder";
inline constexpr const char* TypeFile = "Regular File";

inline constexpr const char* ConditionOverwritten = "overwritten";
inline constexpr const char* ConditionIncomplete = "incomplete";

inline constexpr const char* FindCaption = "Find Quarnel FAT  Data Recovery";
inline constexpr const char* FindWhat = "&Find What";
inline constexpr const char* FindSelectAll = "&Select all matching entries";
inline constexpr const char* FindOk = "&OK";
inline constexpr const char* FindCancel = "&Cancel";
inline constexpr const char* NotFound = "Search Item not found";
inline constexpr const char* CaptionInformation = "Information";
inline constexpr const char* CaptionApp = "Quarnel FAT";
// What the found name becomes when a search ends without a match: texts no
// listed name equals, so no row stays highlighted.
inline constexpr const char* FindMissMarker = "$%*^(()*&&&";
inline constexpr const char* FindNextMissMarker = "^!&@^&#!^#&^";

inline constexpr const char* PreviewOverwritten = "This file's clusters now belong to another file";
inline constexpr const char* PreviewUnreadable = "No cluster of this file could be read";
inline constexpr const char* PreviewEmpty = "This file is empty";
inline constexpr const char* PreviewReading = "Reading...";
inline constexpr const char* PreviewHint = "Choose a file to see what it holds before saving it";

} // namespace qnfat::shell::BrowserTexts
