#pragma once
// Why a save did not go through, from the error the file system gave. The window turns the kind
// into its own words; the system's text is never shown.
enum class SaveFailure {
    None,
    NoPermission, // the folder or the file may not be written
    DiskFull,     // no space (or quota) left for the new file
    CannotWrite,  // anything else: comm.set is a folder, an I/O error
};

// The kind of the errno value a failing file call left behind.
SaveFailure saveFailureFromErrno(int error);
