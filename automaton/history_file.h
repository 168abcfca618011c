// The one place that writes the history file, so that a run leaves whole
// rows that are its own, or says why not.
#ifndef BISTABIL_AUTOMATON_HISTORY_FILE_H
#define BISTABIL_AUTOMATON_HISTORY_FILE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Why the history could not be written; what() is the whole reason.
class HistoryFileError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file could not be created, emptied, opened, written or closed. what()
// reads "cannot write <file>: <the system's reason>".
class WriteError : public HistoryFileError {
public:
    WriteError(const std::string& FILE, int error);
};

// The file is not as this run left it: another program wrote to it,
// shortened it, removed it or put another file in its place. what() reads
// "<file> was changed by another program during the run".
class FileChangedError : public HistoryFileError {
public:
    explicit FileChangedError(const std::string& FILE);
};

// One run's history file. Each row is appended through a file opened for it
// alone and closed again before the next: one open, one look at the open
// file (statx on Linux, fstat elsewhere), one write and one close. The bytes
// handed over are the bytes stored: the file is never in text mode.
//
// The file a run starts with is the one it writes to. That look, on the
// row's own descriptor, tells which file that is and, where it is a regular
// file, where the row starts:
// - a row's open never creates the file, so a file that is gone is not
//   made again;
// - where it is another file than the one the run emptied (on systems that
//   tell files apart: device and inode), or a regular file whose size is not
//   where this run's last row ended, the file is left as it is and
//   FileChangedError is thrown. A change that keeps both, such as an
//   overwrite in place, is not seen;
// - where the system takes part of a row and then refuses the rest (a full
//   disk, a file-size limit), the part is cut back out, through the same
//   descriptor, where the file's size is exactly the row's start plus that
//   part; the write's WriteError is thrown either way. Where it is another
//   size, another program wrote to it meanwhile, and nothing is cut. The cut
//   only ever shortens the file and writes nothing.
// Anything else (a link to /dev/null, a device) has no place to check and
// nothing to cut. A FIFO is held open from the start to the end of the run,
// so that its reader sees one stream and one end of file, after the last
// row.
//
// Where a noted signal (Interruption) cuts a wait short, Interrupted is
// thrown; where nothing was noted, the call is made again. Where part of a
// row is in a regular file already, the row is finished first.
class HistoryFile {
public:
    // Empties FILE, creating it where it does not exist, and learns which
    // file it is. Throws WriteError where that fails.
    explicit HistoryFile(std::string FILE);
    ~HistoryFile();
    HistoryFile(const HistoryFile&) = delete;
    HistoryFile& operator=(const HistoryFile&) = delete;

    // Appends the bytes as one row, or throws WriteError, FileChangedError
    // or Interrupted, as above. A close that fails after the row was written
    // is a WriteError too: the row was handed to the system and may be whole
    // in the file, but on a network or user-space file system the storage
    // may not have it.
    void Append(std::string_view row);

private:
    std::string FILE_;
    bool regular_ = false;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::int64_t end_ = 0;  // where this run's last row ended
    int fifo_ = -1;         // the emptying open's descriptor, kept for a FIFO
};

#endif
