// The one place that writes the history file, so that a run leaves whole
// rows that are its own, or says why not.
#ifndef BISTABIL_AUTOMATON_HISTORY_FILE_H
#define BISTABIL_AUTOMATON_HISTORY_FILE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct FileStatus;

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

// One run's history file. The file a run starts with is the one it writes
// to, and what it holds is this run's rows alone, or the run says why not.
//
// A regular file: each row is appended through a file opened for it alone
// and closed again before the next, with one open, one look at the open
// file, one write and one close (file_calls.h). The look, on the row's own
// descriptor, tells which file that is and where the row starts:
// - where it is another file than the one the run emptied (by device and
//   inode, where the file system keeps inode numbers; by device alone where
//   it does not, and on Windows by neither), or its size is not where this
//   run's last row ended, the file is left as it is and FileChangedError is
//   thrown. A change that keeps all of these, such as an overwrite in place,
//   is not seen;
// - a row's open never creates the file and never waits. Where it fails,
//   and the name no longer leads to the run's file (it is gone, or a folder,
//   a FIFO, a socket, a link loop or a file this user may not write stands
//   in its place), that is a change too; where it still does, the open's
//   reason is a WriteError (a mode that forbids writing, say);
// - where the system takes part of a row and then refuses the rest (a full
//   disk, a file-size limit), the part is cut back out, through the same
//   descriptor, where the file's size is exactly the row's start plus that
//   part; the write's WriteError is thrown either way. Where it is another
//   size, another program wrote to it meanwhile, and nothing is cut. The cut
//   only ever shortens the file and writes nothing.
// Anything else (a FIFO, a link to /dev/null, a device) is held open from
// the start to the end of the run and every row is written through it: a
// FIFO's reader sees one stream and one end of file, after the last row, and
// a reader that leaves ends the run (EPIPE).
//
// A call that a signal cuts short while nothing was noted (Interruption) is
// made again, the close excepted: the descriptor is gone after any close,
// and a second one could close another file. Where a noted signal cuts a
// call short, Interrupted is thrown, unless part of a row is in a regular
// file already: then the row is finished first, or, where the write failed,
// the part cut back out.
class HistoryFile {
public:
    // Empties FILE, creating it where it does not exist, and learns which
    // file it is. Throws WriteError where that fails, or Interrupted.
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
    // Whether the status is that of the regular file the run emptied, with
    // this run's rows alone.
    [[nodiscard]] bool IsThisRunsFile(const FileStatus& status) const noexcept;
    // Whether FILE no longer leads to the regular file the run emptied, as
    // far as a look at the name can tell; throws Interrupted.
    [[nodiscard]] bool NameLeadsElsewhere() const;
    // Throws for a row's write that failed: Interrupted where a noted signal
    // stopped it, else WriteError with its reason.
    [[noreturn]] void WriteFailed(int error) const;

    std::string FILE_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    bool numbered_ = true;  // whether its file system keeps inode numbers
    std::int64_t end_ = 0;  // where this run's last row ended
    int held_ = -1;         // the emptying open's descriptor, kept where FILE is not a regular file
};

#endif
