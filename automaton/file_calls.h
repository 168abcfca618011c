// The system's own file calls that the history file makes, under one set of
// names on every system. Each system has a file of its own that defines them
// (file_calls_posix.cpp, file_calls_windows.cpp), and the build links the
// one for its target: the history file calls them directly.
//
// Each returns what its POSIX namesake returns: a descriptor, a count or 0,
// and -1 where it failed, with the reason in errno, as POSIX names it on
// every system.
#ifndef BISTABIL_AUTOMATON_FILE_CALLS_H
#define BISTABIL_AUTOMATON_FILE_CALLS_H

#include <cstdint>
#include <string_view>

// What the system tells of an open file. device and inode tell one file from
// another where the system gives them, and are 0 where it does not.
struct FileStatus {
    bool regular = false;
    std::int64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Whether the look told all of the above; a brief look may not.
    bool whole = false;
};

namespace file_calls {

// Opens FILE for writing, created where it does not exist (0666 less the
// umask) and emptied where it does. The open of a FIFO waits for its reader.
[[nodiscard]] int OpenToEmpty(const char* FILE) noexcept;

// Opens FILE for writing at its end. Never creates it, and never waits: a
// FIFO with no reader fails at once (ENXIO).
[[nodiscard]] int OpenToAppend(const char* FILE) noexcept;

// The brief look at an open file, for its type, size and inode alone:
// statx on Linux. Fails with ENOSYS where the system has no such call, and
// with EPERM where a sandbox refuses it; `whole` is false where it answered
// less than it was asked.
[[nodiscard]] int LookBriefly(int fd, FileStatus& status) noexcept;

// The full look at an open file: fstat.
[[nodiscard]] int Look(int fd, FileStatus& status) noexcept;

// The full look at the file a name leads to, following links: stat.
[[nodiscard]] int LookAtName(const char* FILE, FileStatus& status) noexcept;

// Whether the file system of an open file keeps each file's inode number
// for as long as the file lives. Some number a file anew each time they
// forget it (FUSE without inode numbers of its own, SMB without the
// server's); where the system gives no numbers at all, this is false.
[[nodiscard]] int KeepsFileNumbers(int fd, bool& keeps) noexcept;

// Hands bytes to the file at its end; returns how many it took, which may
// be fewer than all. On Windows the file is in binary mode: the bytes
// handed over are the bytes stored.
[[nodiscard]] long WriteSome(int fd, std::string_view bytes) noexcept;

// Cuts the file back to size bytes.
[[nodiscard]] int Cut(int fd, std::int64_t size) noexcept;

// Closes the file. The descriptor is gone whatever this returns, EINTR
// included, so a close is never made twice.
[[nodiscard]] int Close(int fd) noexcept;

#ifdef _WIN32
// The reason for a failed WriteFile (GetLastError's), as the errno that
// POSIX gives for it; EIO where it has none.
[[nodiscard]] int WriteErrno(unsigned long error) noexcept;
#endif

}  // namespace file_calls

#endif
