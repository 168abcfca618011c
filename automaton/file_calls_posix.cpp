// The history file's calls on a POSIX system, with Linux's statx and
// fstatfs where the system has them.
#include "file_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#ifdef __linux__
#include <linux/magic.h>    // the file systems' numbers that fstatfs gives
#include <sys/statfs.h>     // fstatfs
#include <sys/sysmacros.h>  // makedev, for statx's device numbers
#endif

namespace {

#ifdef __linux__
// Older kernel headers do not name them.
#ifdef CIFS_SUPER_MAGIC
constexpr unsigned long CifsMagic = CIFS_SUPER_MAGIC;
#else
constexpr unsigned long CifsMagic = 0xFF534D42;
#endif
#ifdef SMB2_SUPER_MAGIC
constexpr unsigned long Smb2Magic = SMB2_SUPER_MAGIC;
#else
constexpr unsigned long Smb2Magic = 0xFE534D42;
#endif
#endif

FileStatus Status(const struct stat& got) noexcept
{
    FileStatus status;
    status.regular = S_ISREG(got.st_mode);
    status.size = got.st_size;
    status.device = got.st_dev;
    status.inode = got.st_ino;
    status.whole = true;
    return status;
}

}  // namespace

namespace file_calls {

int OpenToEmpty(const char* FILE) noexcept
{
    return open(FILE, O_WRONLY | O_CREAT | O_TRUNC, 0666);  // NOLINT(cppcoreguidelines-pro-type-vararg)
}

int OpenToAppend(const char* FILE) noexcept
{
    // O_NONBLOCK makes the open of a FIFO fail where no reader waits, and
    // changes nothing for a regular file.
    return open(FILE, O_WRONLY | O_APPEND | O_NONBLOCK);  // NOLINT(cppcoreguidelines-pro-type-vararg)
}

int LookBriefly(int fd, FileStatus& status) noexcept
{
#if defined(__linux__) && defined(STATX_INO)
    // Asked for the type, size and inode alone, statx made a whole run
    // faster than fstat did (bench/README.md).
    constexpr unsigned wanted = STATX_TYPE | STATX_SIZE | STATX_INO;
    struct statx got {};
    if (statx(fd, "", AT_EMPTY_PATH, wanted, &got) != 0)
        return -1;
    status.regular = S_ISREG(got.stx_mode);
    status.size = static_cast<std::int64_t>(got.stx_size);
    status.device = makedev(got.stx_dev_major, got.stx_dev_minor);
    status.inode = got.stx_ino;
    status.whole = (got.stx_mask & wanted) == wanted;
    return 0;
#else
    (void)fd;
    (void)status;
    errno = ENOSYS;
    return -1;
#endif
}

int Look(int fd, FileStatus& status) noexcept
{
    struct stat got {};
    if (fstat(fd, &got) != 0)
        return -1;
    status = Status(got);
    return 0;
}

int LookAtName(const char* FILE, FileStatus& status) noexcept
{
    struct stat got {};
    if (stat(FILE, &got) != 0)
        return -1;
    status = Status(got);
    return 0;
}

int KeepsFileNumbers(int fd, bool& keeps) noexcept
{
#ifdef __linux__
    struct statfs got {};
    if (fstatfs(fd, &got) != 0)
        return -1;
    // Linux's SMB clients keep the server's numbers only where they are
    // mounted with serverino, which fstatfs does not tell.
    switch (static_cast<unsigned long>(got.f_type)) {
        case FUSE_SUPER_MAGIC:
        case CifsMagic:
        case Smb2Magic:
        case SMB_SUPER_MAGIC:
            keeps = false;
            break;
        default:
            keeps = true;
    }
#else
    (void)fd;
    keeps = true;
#endif
    return 0;
}

long WriteSome(int fd, std::string_view bytes) noexcept
{
    return write(fd, bytes.data(), bytes.size());
}

int Cut(int fd, std::int64_t size) noexcept
{
    return ftruncate(fd, static_cast<off_t>(size));
}

int Close(int fd) noexcept
{
    return close(fd);
}

}  // namespace file_calls
