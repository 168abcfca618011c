#include "history_file.h"

#include <cerrno>
#include <cstddef>
#include <system_error>
#include <utility>

#include "file_calls.h"
#include "signals.h"

namespace {

// The reason for the call that just failed.
int LastError() noexcept
{
    return errno != 0 ? errno : static_cast<int>(std::errc::io_error);
}

// Whether a call is made again after a signal cut it short.
enum class AfterANote {
    Stop,    // a noted signal stops the run there: Interrupted is thrown
    Finish,  // the call leaves the file with whole rows, and is made all the same
};

// Makes the call, and again for as long as a signal cuts it short (EINTR)
// while nothing was noted (a stop under a debugger, say); after a noted
// signal, as `after` says. Returns what the last call returned, with its
// reason in errno.
template <class Call>
auto Again(Call call, AfterANote after = AfterANote::Stop)
{
    for (;;) {
        errno = 0;
        const auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
        if (after == AfterANote::Stop && Interruption() != 0)
            throw Interrupted{};
    }
}

// Looks at an open file: briefly, where the system answers that whole, and
// else in full.
int LookAt(int fd, FileStatus& status, AfterANote after = AfterANote::Stop)
{
    const int brief = Again([&] { return file_calls::LookBriefly(fd, status); }, after);
    if (brief == 0 && status.whole)
        return 0;
    if (brief != 0 && errno != ENOSYS && errno != EPERM)
        return -1;
    return Again([&] { return file_calls::Look(fd, status); }, after);
}

// Whether a row's open may have failed because the name no longer leads to
// the file the run started with: it is gone, or something else stands in its
// place (a folder, a FIFO or socket, a link loop, a file this user may not
// write). Any other reason is the system's own: EIO, ENOSPC, EMFILE, ENOMEM,
// EROFS, ...
bool MayBeAnotherFile(int error) noexcept
{
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case EISDIR:
        case ENXIO:
        case ENODEV:
        case ELOOP:
        case EACCES:
        case EPERM:
        case ETXTBSY:
            return true;
        default:
            return false;
    }
}

// An open file, closed when it goes where Close has not closed it.
class Descriptor {
public:
    // The descriptor an open returned, or -1 where it failed.
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            (void)file_calls::Close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool is_open() const noexcept { return fd_ >= 0; }
    // Hands the file over to the caller, who closes it.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
    // Closes it, once, whatever the close returns; returns 0, or the reason
    // the system gave.
    [[nodiscard]] int Close() noexcept { return file_calls::Close(release()) == 0 ? 0 : LastError(); }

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
        const long taken = file_calls::WriteSome(fd, bytes.substr(written.taken));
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
    Descriptor fd(Again([&] { return file_calls::OpenToEmpty(FILE_.c_str()); }));
    if (!fd.is_open())
        throw WriteError(FILE_, LastError());
    FileStatus status;
    if (LookAt(fd.get(), status) != 0)
        throw WriteError(FILE_, LastError());
    if (!status.regular) {
        held_ = fd.release();
        return;
    }
    device_ = status.device;
    inode_ = status.inode;
    if (Again([&] { return file_calls::KeepsFileNumbers(fd.get(), numbered_); }) != 0)
        throw WriteError(FILE_, LastError());
    if (const int error = fd.Close())
        throw WriteError(FILE_, error);
}

HistoryFile::~HistoryFile()
{
    if (held_ >= 0)
        (void)file_calls::Close(held_);
}

bool HistoryFile::IsThisRunsFile(const FileStatus& status) const noexcept
{
    return status.regular && status.device == device_ && (!numbered_ || status.inode == inode_) && status.size == end_;
}

void HistoryFile::WriteFailed(int error) const
{
    if (error == EINTR)
        throw Interrupted{};
    throw WriteError(FILE_, error);
}

bool HistoryFile::NameLeadsElsewhere() const
{
    FileStatus named;
    if (Again([&] { return file_calls::LookAtName(FILE_.c_str(), named); }) == 0)
        return !IsThisRunsFile(named);
    // Nowhere, or to what cannot be looked at: a link loop, a folder this
    // user may not search. Where the look fails for the system's own
    // reason, it cannot tell.
    return MayBeAnotherFile(LastError());
}

void HistoryFile::Append(std::string_view row)
{
    if (held_ >= 0) {
        if (const Written written = WriteAll(held_, row, false); written.error != 0)
            WriteFailed(written.error);
        return;
    }

    Descriptor fd(Again([&] { return file_calls::OpenToAppend(FILE_.c_str()); }));
    if (!fd.is_open()) {
        // Where the name still leads to this run's file, as the run left it,
        // the open's reason is the file's own (a mode that a umask of 222
        // left, say).
        const int error = LastError();
        if (MayBeAnotherFile(error) && NameLeadsElsewhere())
            throw FileChangedError(FILE_);
        throw WriteError(FILE_, error);
    }
    FileStatus status;
    if (LookAt(fd.get(), status) != 0)
        throw WriteError(FILE_, LastError());
    if (!IsThisRunsFile(status))
        throw FileChangedError(FILE_);

    const Written written = WriteAll(fd.get(), row, true);
    if (written.error != 0) {
        // Only where the file holds exactly this run's rows and the part of
        // this one that the system took: any other size means another
        // program wrote to it meanwhile, and its bytes stay.
        const auto part = static_cast<std::int64_t>(written.taken);
        if (part > 0 && LookAt(fd.get(), status, AfterANote::Finish) == 0 && status.size == end_ + part)
            (void)Again([&] { return file_calls::Cut(fd.get(), end_); }, AfterANote::Finish);
        WriteFailed(written.error);
    }
    end_ += static_cast<std::int64_t>(written.taken);
    if (const int error = fd.Close())
        throw WriteError(FILE_, error);
}
