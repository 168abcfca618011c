#include "history_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <system_error>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <io.h>
#include <share.h>
#else
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>  // makedev, for statx's device numbers
#endif
#endif

#include "signals.h"

namespace {

// What the system tells of an open file. device and inode tell one file from
// another where the system gives them, and are 0 where it does not.
struct FileStatus {
    bool regular = false;
    bool fifo = false;
    std::int64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The system's own file calls, under one set of names. Each returns what
// its POSIX namesake returns and leaves the reason for a failure in errno.
// On Windows they are the C runtime's, with the file in binary mode so that
// the bytes handed over are the bytes stored, and WriteFile for the write.
#ifdef _WIN32
constexpr int AppendMode = _O_WRONLY | _O_APPEND | _O_BINARY;
constexpr int EmptyMode = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY;

int OpenFile(const char* FILE, int mode)
{
    int fd = -1;
    if (const errno_t error = _sopen_s(&fd, FILE, mode, _SH_DENYNO, _S_IREAD | _S_IWRITE)) {
        errno = error;
        return -1;
    }
    return fd;
}
// The reason for a failed WriteFile, as the errno that POSIX would give.
int WriteErrno(DWORD error)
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
// WriteFile itself, at the end of the file, as an appended write is:
// unlike the C runtime's _write, it tells how much the system took of a
// write that then failed, which is then a write that took part, as on
// POSIX systems; the next call fails.
long WriteSome(int fd, std::string_view bytes)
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
int Truncate(int fd, std::int64_t size)
{
    errno = _chsize_s(fd, size);
    return errno == 0 ? 0 : -1;
}
int CloseFile(int fd)
{
    return _close(fd);
}
// Windows' C runtime gives no inode, so files are told apart by their size
// alone there.
int Status(int fd, FileStatus& status)
{
    struct _stat64 got {};
    if (_fstat64(fd, &got) != 0)
        return -1;
    status.regular = (got.st_mode & _S_IFMT) == _S_IFREG;
    status.fifo = (got.st_mode & _S_IFMT) == _S_IFIFO;
    status.size = got.st_size;
    return 0;
}
#else
constexpr int AppendMode = O_WRONLY | O_APPEND;
constexpr int EmptyMode = O_WRONLY | O_CREAT | O_TRUNC;

int OpenFile(const char* FILE, int mode)
{
    return open(FILE, mode, 0666);  // NOLINT(cppcoreguidelines-pro-type-vararg): the system's own call
}
long WriteSome(int fd, std::string_view bytes)
{
    return write(fd, bytes.data(), bytes.size());
}
int Truncate(int fd, std::int64_t size)
{
    return ftruncate(fd, static_cast<off_t>(size));
}
int CloseFile(int fd)
{
    return close(fd);
}
int Status(int fd, FileStatus& status)
{
#if defined(__linux__) && defined(STATX_INO)
    // statx, asked for the type, size and inode alone, made a whole run
    // faster than fstat did on Linux; a system or file system that cannot
    // answer it gets fstat.
    constexpr unsigned wanted = STATX_TYPE | STATX_SIZE | STATX_INO;
    struct statx got {};
    const int called = statx(fd, "", AT_EMPTY_PATH, wanted, &got);
    if (called == 0 && (got.stx_mask & wanted) == wanted) {
        status.regular = S_ISREG(got.stx_mode);
        status.fifo = S_ISFIFO(got.stx_mode);
        status.size = static_cast<std::int64_t>(got.stx_size);
        status.device = makedev(got.stx_dev_major, got.stx_dev_minor);
        status.inode = got.stx_ino;
        return 0;
    }
    // A kernel without statx, or a sandbox that refuses it.
    if (called != 0 && errno != ENOSYS && errno != EPERM)
        return -1;
#endif
    struct stat got_all {};
    if (fstat(fd, &got_all) != 0)
        return -1;
    status.regular = S_ISREG(got_all.st_mode);
    status.fifo = S_ISFIFO(got_all.st_mode);
    status.size = got_all.st_size;
    status.device = got_all.st_dev;
    status.inode = got_all.st_ino;
    return 0;
}
#endif

// The reason for the call that just failed.
int LastError() noexcept
{
    return errno != 0 ? errno : static_cast<int>(std::errc::io_error);
}

// Whether a call that failed is to be made again: one that a signal cut
// short while nothing was noted (a stop under a debugger, say). Where a
// noted signal cut it short, the run stops there.
bool Retry()
{
    if (errno != EINTR)
        return false;
    if (Interruption() != 0)
        throw Interrupted{};
    return true;
}

// An open file, closed when it goes where Close has not closed it.
class Descriptor {
public:
    // Opens FILE, again where a signal cut the open short; is_open() tells
    // whether it did, and errno why not.
    Descriptor(const std::string& FILE, int mode)
    {
        errno = 0;
        while ((fd_ = OpenFile(FILE.c_str(), mode)) < 0 && Retry()) {
        }
    }
    ~Descriptor()
    {
        if (fd_ >= 0)
            (void)CloseFile(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool is_open() const noexcept { return fd_ >= 0; }
    // Hands the file over to the caller, who closes it.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
    // Closes it; returns 0, or the reason the system gave.
    [[nodiscard]] int Close() noexcept { return CloseFile(release()) == 0 ? 0 : LastError(); }

private:
    int fd_ = -1;
};

struct Written {
    std::size_t taken = 0;  // the bytes the system took
    int error = 0;          // why it took no more, or 0 where it took them all
};

// Hands all of bytes to the file. The system may take part and then refuse
// the rest; a call that takes nothing at all is a failure, not a reason to
// try again. A signal that cuts a call short is not a failure where nothing
// was noted; where one was, writing stops there, unless part of the row is
// in a regular file already, which is finished first.
Written WriteAll(int fd, std::string_view bytes, bool regular) noexcept
{
    Written written;
    while (written.taken < bytes.size()) {
        errno = 0;
        const long taken = WriteSome(fd, bytes.substr(written.taken));
        if (taken > 0) {
            written.taken += static_cast<std::size_t>(taken);
            continue;
        }
        if (taken < 0 && errno == EINTR && (Interruption() == 0 || (regular && written.taken > 0)))
            continue;
        written.error = taken == 0 ? static_cast<int>(std::errc::io_error) : LastError();
        break;
    }
    return written;
}

}  // namespace

WriteError::WriteError(const std::string& FILE, int error)
    : HistoryFileError("cannot write " + FILE + ": " + std::generic_category().message(error))
{
}

FileChangedError::FileChangedError(const std::string& FILE)
    : HistoryFileError(FILE + " was changed by another program during the run")
{
}

HistoryFile::HistoryFile(std::string FILE) : FILE_(std::move(FILE))
{
    Descriptor fd(FILE_, EmptyMode);
    if (!fd.is_open())
        throw WriteError(FILE_, LastError());
    FileStatus status;
    if (Status(fd.get(), status) != 0)
        throw WriteError(FILE_, LastError());
    regular_ = status.regular;
    device_ = status.device;
    inode_ = status.inode;
    if (status.fifo) {
        fifo_ = fd.release();
        return;
    }
    if (const int error = fd.Close())
        throw WriteError(FILE_, error);
}

HistoryFile::~HistoryFile()
{
    if (fifo_ >= 0)
        (void)CloseFile(fifo_);
}

void HistoryFile::Append(std::string_view row)
{
    Descriptor fd(FILE_, AppendMode);
    if (!fd.is_open()) {
        if (errno == ENOENT)
            throw FileChangedError(FILE_);
        throw WriteError(FILE_, LastError());
    }
    FileStatus status;
    if (Status(fd.get(), status) != 0)
        throw WriteError(FILE_, LastError());
    if (status.device != device_ || status.inode != inode_ || status.regular != regular_ ||
        (regular_ && status.size != end_))
        throw FileChangedError(FILE_);

    const Written written = WriteAll(fd.get(), row, regular_);
    if (written.error != 0) {
        // Only where the file holds exactly this run's rows and the part of
        // this one that the system took: any other size means another
        // program wrote to it meanwhile, and its bytes stay.
        const auto part = static_cast<std::int64_t>(written.taken);
        if (regular_ && part > 0 && Status(fd.get(), status) == 0 && status.size == end_ + part)
            (void)Truncate(fd.get(), end_);
        if (written.error == EINTR)
            throw Interrupted{};
        throw WriteError(FILE_, written.error);
    }
    end_ += static_cast<std::int64_t>(written.taken);
    if (const int error = fd.Close())
        throw WriteError(FILE_, error);
}
