// The history file's calls on Windows: the C runtime's, with the file in
// binary mode so that the bytes handed over are the bytes stored, and
// WriteFile for the write.
#include "file_calls.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

namespace {

int OpenFile(const char* FILE, int mode) noexcept
{
    int fd = -1;
    if (const errno_t error = _sopen_s(&fd, FILE, mode, _SH_DENYNO, _S_IREAD | _S_IWRITE)) {
        errno = error;
        return -1;
    }
    return fd;
}

// The C runtime gives no inode, so files are told apart by their size
// alone there.
FileStatus Status(const struct _stat64& got) noexcept
{
    FileStatus status;
    status.regular = (got.st_mode & _S_IFMT) == _S_IFREG;
    status.size = got.st_size;
    status.whole = true;
    return status;
}

}  // namespace

namespace file_calls {

int WriteErrno(unsigned long error) noexcept
{
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        case ERROR_ACCESS_DENIED:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        default:
            return EIO;
    }
}

int OpenToEmpty(const char* FILE) noexcept
{
    return OpenFile(FILE, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY);
}

int OpenToAppend(const char* FILE) noexcept
{
    return OpenFile(FILE, _O_WRONLY | _O_APPEND | _O_BINARY);
}

// Windows has no brief look.
int LookBriefly(int, FileStatus&) noexcept
{
    errno = ENOSYS;
    return -1;
}

int Look(int fd, FileStatus& status) noexcept
{
    struct _stat64 got {};
    if (_fstat64(fd, &got) != 0)
        return -1;
    status = Status(got);
    return 0;
}

int LookAtName(const char* FILE, FileStatus& status) noexcept
{
    struct _stat64 got {};
    if (_stat64(FILE, &got) != 0)
        return -1;
    status = Status(got);
    return 0;
}

int KeepsFileNumbers(int, bool& keeps) noexcept
{
    keeps = false;
    return 0;
}

// WriteFile itself, at the end of the file, as an appended write is: unlike
// the C runtime's _write, it tells how much the system took of a write that
// then failed, which is then a write that took part, as on POSIX systems;
// the next call fails.
long WriteSome(int fd, std::string_view bytes) noexcept
{
    OVERLAPPED at_the_end{};
    at_the_end.Offset = 0xFFFFFFFF;
    at_the_end.OffsetHigh = 0xFFFFFFFF;
    DWORD taken = 0;
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &taken, &at_the_end) == 0 && taken == 0) {
        errno = WriteErrno(GetLastError());
        return -1;
    }
    return static_cast<long>(taken);
}

int Cut(int fd, std::int64_t size) noexcept
{
    errno = _chsize_s(fd, size);
    return errno == 0 ? 0 : -1;
}

int Close(int fd) noexcept
{
    return _close(fd);
}

}  // namespace file_calls
