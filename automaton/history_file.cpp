#include "history_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#else
#include <unistd.h>
#endif

namespace {

// The system's own file calls, under one set of names. Each returns what
// its POSIX namesake returns and leaves the reason for a failure in errno.
// On Windows they are the C runtime's, with the file in text mode, so that
// its line breaks are stored as CR LF. RegularSize, which has no namesake,
// sets size to the file's size where it is a regular file and to -1 where
// it is not, and returns 0, or -1 where the system cannot tell.
#ifdef _WIN32
constexpr int AppendMode = _O_WRONLY | _O_CREAT | _O_APPEND | _O_TEXT;
constexpr int EmptyMode = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT;

int OpenFile(const char* FILE, int mode)
{
    int fd = -1;
    if (const errno_t error = _sopen_s(&fd, FILE, mode, _SH_DENYNO, _S_IREAD | _S_IWRITE)) {
        errno = error;
        return -1;
    }
    return fd;
}
std::int64_t SeekEnd(int fd)
{
    return _lseeki64(fd, 0, SEEK_END);
}
long WriteSome(int fd, std::string_view bytes)
{
    return _write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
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
int RegularSize(int fd, std::int64_t& size)
{
    struct _stat64 status {};
    if (_fstat64(fd, &status) != 0)
        return -1;
    size = (status.st_mode & _S_IFMT) == _S_IFREG ? status.st_size : -1;
    return 0;
}
#else
constexpr int AppendMode = O_WRONLY | O_CREAT | O_APPEND;
constexpr int EmptyMode = O_WRONLY | O_CREAT | O_TRUNC;

int OpenFile(const char* FILE, int mode)
{
    return open(FILE, mode, 0666);  // NOLINT(cppcoreguidelines-pro-type-vararg): the system's own call
}
std::int64_t SeekEnd(int fd)
{
    return lseek(fd, 0, SEEK_END);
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
int RegularSize(int fd, std::int64_t& size)
{
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return -1;
    size = S_ISREG(status.st_mode) ? status.st_size : -1;
    return 0;
}
#endif

// The reason for the call that just failed.
int LastError() noexcept
{
    return errno != 0 ? errno : static_cast<int>(std::errc::io_error);
}

// An open file, closed when it goes where Close has not closed it.
class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            (void)CloseFile(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool is_open() const noexcept { return fd_ >= 0; }
    // Closes it; returns 0, or the reason the system gave.
    [[nodiscard]] int Close() noexcept { return CloseFile(std::exchange(fd_, -1)) == 0 ? 0 : LastError(); }

private:
    int fd_;
};

// Hands all of bytes to the file; returns 0, or the reason it could not.
// The system may take part and then refuse the rest; a call that takes
// nothing at all is a failure, not a reason to try again.
int WriteAll(int fd, std::string_view bytes) noexcept
{
    while (!bytes.empty()) {
        errno = 0;
        const long taken = WriteSome(fd, bytes);
        if (taken <= 0)
            return LastError();
        bytes.remove_prefix(static_cast<std::size_t>(taken));
    }
    return 0;
}

// Cuts the file back to size where it has grown past it. It runs after a
// failed write, and that failure is the one to report, so its own is not.
void CutBack(int fd, std::int64_t size) noexcept
{
    std::int64_t now = 0;
    if (RegularSize(fd, now) == 0 && now > size)
        (void)Truncate(fd, size);
}

}  // namespace

WriteError::WriteError(const char* FILE, int error)
    : HistoryFileError(std::string("cannot write ") + FILE + ": " + std::generic_category().message(error))
{
}

FileChangedError::FileChangedError(const char* FILE)
    : HistoryFileError(std::string(FILE) + " was changed by another program during the run")
{
}

HistoryFile::HistoryFile(const char* FILE) : FILE_(FILE)
{
    errno = 0;
    Descriptor fd(OpenFile(FILE_, EmptyMode));
    if (!fd.is_open())
        throw WriteError(FILE_, LastError());
    std::int64_t size = 0;
    if (RegularSize(fd.get(), size) != 0)
        throw WriteError(FILE_, LastError());
    regular_ = size >= 0;
    if (const int error = fd.Close())
        throw WriteError(FILE_, error);
}

void HistoryFile::Append(const Row& row)
{
    errno = 0;
    Descriptor fd(OpenFile(FILE_, AppendMode));
    if (!fd.is_open())
        throw WriteError(FILE_, LastError());
    if (regular_) {
        // A file that can no longer seek is no longer the regular file the
        // run started with.
        const std::int64_t start = SeekEnd(fd.get());
        if (start < 0 && errno != ESPIPE)
            throw WriteError(FILE_, LastError());
        if (start != end_)
            throw FileChangedError(FILE_);
    }
    if (const int error = WriteAll(fd.get(), std::string_view(row.data(), row.size()))) {
        if (regular_)
            CutBack(fd.get(), end_);
        throw WriteError(FILE_, error);
    }
    if (const int error = fd.Close())
        throw WriteError(FILE_, error);
    end_ += StoredRowLength;
}
