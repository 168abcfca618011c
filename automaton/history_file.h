// The history file: the layout of its rows, and the one place that writes
// them, so that a run leaves whole rows that are its own or says why not.
#ifndef BISTABIL_AUTOMATON_HISTORY_FILE_H
#define BISTABIL_AUTOMATON_HISTORY_FILE_H

#include <array>
#include <cstdint>
#include <stdexcept>

#include "bistabil.h"

// The history file a run writes in the current folder.
inline constexpr char HistoryFileName[] = "FILE.txt";

// The characters of one row: each value and a space, then " \n ".
inline constexpr int RowLength = 2 * N + 3;
using Row = std::array<char, RowLength>;

// The bytes one row takes in the file. The file is written in text mode, so
// its line break is stored as the system's own line ending: CR LF on
// Windows, a byte more than the LF of POSIX systems.
#ifdef _WIN32
inline constexpr int StoredRowLength = RowLength + 1;
#else
inline constexpr int StoredRowLength = RowLength;
#endif

// Why the history could not be written; what() is the whole reason.
class HistoryFileError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file could not be created, emptied, opened, written or closed. what()
// reads "cannot write <file>: <the system's reason>".
class WriteError : public HistoryFileError {
public:
    WriteError(const char* FILE, int error);
};

// The file no longer ends where this run's last row ended: another program
// wrote to it, shortened it or put another file in its place. what() reads
// "<file> was changed by another program during the run".
class FileChangedError : public HistoryFileError {
public:
    explicit FileChangedError(const char* FILE);
};

// One run's history file. Each row is appended through a file opened for it
// alone and closed again before the next: one open, one seek, one write and
// one close.
//
// Where the file is a regular one, every row's place is checked, and a
// failed row is taken out again:
// - the seek to the end, which an appended row needs anyway, tells where the
//   row starts; where that is not where this run's previous row ended (0 for
//   the first), the file is left as it is and FileChangedError is thrown;
// - where the system takes part of a row and then refuses the rest (a full
//   disk, a file-size limit), the file is cut back, through the same open
//   file, to the size it had when the row was opened, and WriteError is
//   thrown. The cut only ever shortens the file and writes nothing.
// Anything else (a link to /dev/null, a FIFO, a device) has no place to check
// and nothing to cut: its rows go out as they are.
class HistoryFile {
public:
    // Empties FILE, creating it where it does not exist, and learns whether
    // it is a regular file. Throws WriteError where that fails.
    explicit HistoryFile(const char* FILE);

    // Appends one row, or throws WriteError or FileChangedError, as above.
    // A close that fails after the row was written is a WriteError too; the
    // row is whole in the file then, and stays.
    void Append(const Row& row);

private:
    const char* FILE_;
    bool regular_ = false;
    std::int64_t end_ = 0;  // where this run's last row ended
};

#endif
