#pragma once
// The event codes of each process-log channel, named. The numbers are the
// product's (and the scan-information and log files'), so they never change;
// codes past the product's are problems the user must see.
namespace qnfat {

// LogChannel::DiskProcessing
namespace DiskEvent {
enum Code : int {
    DiskSelected = 1,
    VolumeSelected = 2,
    QuickScanStarted = 3,
    QuickScanPaused = 4,
    QuickScanAborted = 5,
    QuickScanResumed = 6,
    QuickScanCompleted = 7,
    ThoroughScanStarted = 8,
    ThoroughScanPaused = 9,
    ThoroughScanResumed = 10,
    ThoroughScanAborted = 11,
    ThoroughScanCompleted = 12,
    VolumeDetected = 14,
};
} // namespace DiskEvent

// LogChannel::FileStructure
namespace TreeEvent {
enum Code : int {
    SearchStarted = 1,
    Paused = 2,
    Resumed = 3,
    Aborted = 4,
    SearchCompleted = 5,
    TreeStarted = 6,
    TreeFinished = 7,
    ScanInfoOpened = 8,
    ScanInfoSaved = 9,
};
} // namespace TreeEvent

// LogChannel::Saving
namespace SavingEvent {
enum Code : int {
    TracedFileSaved = 1,
    TracedFolderSaved = 2,
    TracedSavingStarted = 3,
    TracedSavingCompleted = 4,
    FileSaved = 5,
    FolderSaved = 6,
    SavingStarted = 7,
    SavingCompleted = 8,
    FolderSelected = 9,
    UnreadableCluster = 10, // written as zeros; the text names the file
    Failed = 11,            // the text says what failed
    UnreadableSectors = 12, // a traced file's sectors written as zeros
    NotWhole = 13,          // saved, but the text says what is missing
};
} // namespace SavingEvent

// LogChannel::Cloning
namespace CloneEvent {
enum Code : int {
    Started = 1,
    Paused = 2,
    Completed = 3,
    Resumed = 4,
    Aborted = 5,
    Failed = 6,     // the text says what failed
    BadSectors = 7, // the text counts them and names their list
};
} // namespace CloneEvent

// LogChannel::Imaging
namespace ImageEvent {
enum Code : int {
    Started = 1,
    Paused = 2,
    Resumed = 3,
    Aborted = 4,
    Completed = 5,
    Failed = 6,
    BadSectors = 7,
};
} // namespace ImageEvent

// LogChannel::RemoteSaving: the row is named by the notice's text.
namespace RemoteEvent {
enum Code : int {
    DriveSavingSelected = 0,
    RemoteSavingSelected = 5,
    CurrentDirectory = 6,
    ConnectionFailed = 7,
    Started = 8,
    Completed = 9,
    InClear = 10, // the login and files travel without TLS
};
} // namespace RemoteEvent

// Older names of the codes past the product's.
constexpr int SavingUnreadableCluster = SavingEvent::UnreadableCluster;
constexpr int SavingFailed = SavingEvent::Failed;
constexpr int SavingUnreadableSectors = SavingEvent::UnreadableSectors;
constexpr int SavingNotWhole = SavingEvent::NotWhole;
constexpr int CopyFailed = CloneEvent::Failed;
constexpr int CopyBadSectors = CloneEvent::BadSectors;
constexpr int RemoteSavingInClear = RemoteEvent::InClear;

} // namespace qnfat
