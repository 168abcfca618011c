// The history file in-process, its calls on the system scripted: one table
// of what can happen to each call a run makes, and what the run does then:
// what HistoryFile throws, and what FILE.txt holds afterwards. Every call
// the script does not name is the system's own, on a real file in a scratch
// folder.
#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "file_calls.h"
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "cases.h"
#include "history.h"
#include "history_file.h"
#include "scratch.h"
#include "scripted_file_calls.h"
#include "signals.h"

namespace {

namespace fs = std::filesystem;

// The rows a run appends: four different ones, whole or in part.
constexpr int RunRows = 4;
const std::string AllRows = [] {
    std::string rows;
    for (int k = 1; k <= RunRows; k++)
        rows += RowText(DrawRing(static_cast<unsigned>(k)));
    return rows;
}();
std::string Row(int k)
{
    return AllRows.substr(static_cast<std::size_t>(k - 1) * RowBytes, RowBytes);
}

// What FILE.txt holds before a run.
const std::string OldContent = "old content";
// What another program writes, or puts in place of FILE.txt.
const std::string Theirs = "theirs";
const std::string TheirFile(20000, 'x');
// The part of a row that a write takes before the system refuses the rest.
constexpr std::size_t Part = 25;

// Another program at the file.
void PutInPlace(const fs::path& file, const std::string& bytes)
{
    std::ofstream("other.txt", std::ios::binary) << bytes;
    fs::rename("other.txt", file);
}
void Appends(const fs::path& file)
{
    std::ofstream(file, std::ios::app | std::ios::binary) << Theirs;
}
void Shortens(const fs::path& file)
{
    fs::resize_file(file, 50);
}
void Empties(const fs::path& file)
{
    fs::resize_file(file, 0);
}
void Removes(const fs::path& file)
{
    fs::remove(file);
}
void Replaces(const fs::path& file)
{
    PutInPlace(file, TheirFile);
}
// With a file of the size the run's file has.
void ReplacesKeepingTheSize(const fs::path& file)
{
    PutInPlace(file, std::string(fs::file_size(file), 'x'));
}
void PutsAFolder(const fs::path& file)
{
    fs::remove(file);
    fs::create_directory(file);
}
#ifndef _WIN32
void PutsAFifo(const fs::path& file)
{
    fs::remove(file);
    if (mkfifo(file.string().c_str(), 0600) != 0)
        ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
}
void PutsASocket(const fs::path& file)
{
    fs::remove(file);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    file.string().copy(address.sun_path, sizeof address.sun_path - 1);
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listening < 0 || bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ADD_FAILURE() << "socket: " << std::strerror(errno);
    close(listening);
}
void PutsALinkLoop(const fs::path& file)
{
    fs::remove(file);
    fs::create_symlink(file.filename(), file);
}

// The test's end of a FIFO at FILE.txt, and what it read.
int reader = -1;
std::string read_so_far;
void ReadWhatWaits()
{
    char buffer[4096];
    for (ssize_t got; reader >= 0 && (got = read(reader, buffer, sizeof buffer)) > 0;)
        read_so_far.append(buffer, static_cast<std::size_t>(got));
}
void ReaderLeaves(const fs::path&)
{
    ReadWhatWaits();
    close(reader);
    reader = -1;
}
#endif

// The calls of the run below, a regular file's: emptying FILE.txt is the
// first open, brief look, look at its file system and close; row k is
// open k, brief look k + 1, write k (and more, where one takes part) and
// close k + 1.
Scripted Before(Call call, int nth, Meddle meddle)
{
    return {call, nth, Outcome::PassedOn, 0, 0, meddle};
}
Scripted Fails(Call call, int nth, int error, Meddle meddle = nullptr)
{
    return {call, nth, Outcome::Fails, error, 0, meddle};
}
Scripted Is(Call call, int nth, Outcome outcome)
{
    return {call, nth, outcome};
}
Scripted TakesOnly(int nth, std::size_t bytes)
{
    return {Call::WriteSome, nth, Outcome::TakesOnly, 0, bytes};
}

enum class Thrown { Nothing, WriteError, Changed, Interrupted };

enum class Start {
    OldFile,     // FILE.txt holds OldContent
    Fifo,        // FILE.txt is a FIFO that the test reads
    NullDevice,  // FILE.txt is a link to /dev/null
};

enum class Needs {
    Nothing,
    Posix,        // FIFOs, sockets, symbolic links any user may make
    ReplaceOpen,  // a file put in place of one that is open
    FileNumbers,  // a system that tells two files apart by more than their size
};

// What FILE.txt holds after the run: the first bytes of the rows it
// appended, then another program's; or something else stands there.
struct Leaves {
    std::size_t of_rows = 0;
    std::string then;
    fs::file_type type = fs::file_type::regular;
};
Leaves Rows(int rows, std::string then = {})
{
    return {static_cast<std::size_t>(rows) * RowBytes, std::move(then)};
}
Leaves Bytes(std::size_t of_rows, std::string then = {})
{
    return {of_rows, std::move(then)};
}
Leaves Only(std::string bytes)
{
    return {0, std::move(bytes)};
}
Leaves Stands(fs::file_type type)
{
    return {0, {}, type};
}

struct Case {
    const char* name;
    // NOLINTNEXTLINE(readability-redundant-member-init): without it, g++ warns where a case leaves it out
    std::vector<Scripted> script = {};
    Thrown thrown = Thrown::Nothing;
    int reason = 0;  // the WriteError's
    Leaves leaves = Rows(RunRows);
    Start start = Start::OldFile;
    Needs needs = Needs::Nothing;
};

std::ostream& operator<<(std::ostream& os, const Case& c)
{
    return os << c.name;
}

class HistoryFileCalls : public testing::TestWithParam<Case> {
protected:
    ScratchDir scratch;
    WorkingDir inside{scratch.path()};

    void SetUp() override
    {
#ifdef _WIN32
        if (GetParam().needs == Needs::Posix)
            GTEST_SKIP() << "Windows has no FIFOs or sockets in its folders, and links need rights";
        if (GetParam().needs == Needs::ReplaceOpen)
            GTEST_SKIP() << "Windows puts no file in place of one that is open";
        if (GetParam().needs == Needs::FileNumbers)
            GTEST_SKIP() << "Windows' C runtime gives no inode number, so files are told apart by their size alone";
#else
        // As the program ignores it, so that a reader that leaves fails the
        // write.
        (void)std::signal(SIGPIPE, SIG_IGN);
#endif
    }

    void TearDown() override
    {
#ifndef _WIN32
        if (reader >= 0)
            close(reader);
        reader = -1;
        read_so_far.clear();
#endif
    }

    void Prepare(Start start)
    {
        switch (start) {
            case Start::OldFile:
                std::ofstream(HistoryFileName, std::ios::binary) << OldContent;
                break;
#ifndef _WIN32
            case Start::Fifo:
                ASSERT_EQ(mkfifo(HistoryFileName, 0600), 0);
                // Open before the run, so that the run's open finds a reader.
                reader = open(HistoryFileName, O_RDONLY | O_NONBLOCK);
                ASSERT_GE(reader, 0);
                break;
            case Start::NullDevice:
                fs::create_symlink("/dev/null", HistoryFileName);
                break;
#else
            default:
                FAIL() << "no such start on Windows";
#endif
        }
    }

    // Empties FILE.txt and appends the rows, as a run does, until one fails
    // or a signal is noted; returns what was thrown.
    static Thrown Run(std::string& message)
    {
        try {
            HistoryFile FILE(HistoryFileName);
            for (int k = 1; k <= RunRows && Interruption() == 0; k++)
                FILE.Append(Row(k));
        } catch (const WriteError& e) {
            message = e.what();
            return Thrown::WriteError;
        } catch (const FileChangedError& e) {
            message = e.what();
            return Thrown::Changed;
        } catch (const Interrupted&) {
            return Thrown::Interrupted;
        }
        return Thrown::Nothing;
    }

    // What the run left at FILE.txt: the bytes of a regular file, or what
    // the test's end of a FIFO read.
    [[nodiscard]] static std::optional<std::string> Left(Start start)
    {
#ifndef _WIN32
        if (start == Start::Fifo) {
            ReadWhatWaits();
            return read_so_far;
        }
#endif
        if (start == Start::NullDevice || fs::symlink_status(HistoryFileName).type() != fs::file_type::regular)
            return std::nullopt;
        return ReadFile(HistoryFileName);
    }
};

TEST_P(HistoryFileCalls, ThrowsAndLeavesWhatTheTableSays)
{
    const Case& c = GetParam();
    Prepare(c.start);
    Script(c.script);
    std::string message;
    const Thrown thrown = Run(message);

    EXPECT_EQ(thrown, c.thrown) << message;
    if (thrown == Thrown::WriteError && c.thrown == Thrown::WriteError) {
        EXPECT_EQ(message, "cannot write FILE.txt: " + std::generic_category().message(c.reason));
    }
    if (thrown == Thrown::Changed) {
        EXPECT_EQ(message, "FILE.txt was changed by another program during the run");
    }
    EXPECT_EQ(StillOpen(), 0) << "a descriptor was left open";
    EXPECT_EQ(ClosedUnopened(), 0) << "a descriptor was closed twice";

    const fs::file_type stands = fs::symlink_status(HistoryFileName).type();
    if (c.start == Start::OldFile) {
        EXPECT_EQ(stands, c.leaves.type);
    }
    if (const std::optional<std::string> left = Left(c.start)) {
        EXPECT_EQ(*left, AllRows.substr(0, c.leaves.of_rows) + c.leaves.then);
    }
}

constexpr Call OpenToEmpty = Call::OpenToEmpty;
constexpr Call OpenToAppend = Call::OpenToAppend;
constexpr Call LookBriefly = Call::LookBriefly;
constexpr Call Look = Call::Look;
constexpr Call LookAtName = Call::LookAtName;
constexpr Call KeepsFileNumbers = Call::KeepsFileNumbers;
constexpr Call WriteSome = Call::WriteSome;
constexpr Call Cut = Call::Cut;
constexpr Call Close = Call::Close;
constexpr Outcome CutShort = Outcome::CutShort;
constexpr Outcome CutShortNoted = Outcome::CutShortNoted;

// Row 3's calls.
constexpr int Row3Open = 3;
constexpr int Row3Look = 4;
constexpr int Row3Write = 3;
constexpr int Row3Close = 4;

const std::vector<Case> Emptying = {
    {.name = "OpenRefused",
     .script = {Fails(OpenToEmpty, 1, EACCES)},
     .thrown = Thrown::WriteError,
     .reason = EACCES,
     .leaves = Only(OldContent)},
    {.name = "OpenFailsForTheSystemsOwnReason",
     .script = {Fails(OpenToEmpty, 1, ENOSPC)},
     .thrown = Thrown::WriteError,
     .reason = ENOSPC,
     .leaves = Only(OldContent)},
    {.name = "OpenCutShortIsMadeAgain", .script = {Is(OpenToEmpty, 1, CutShort)}},
    // A wait for a FIFO's first reader, ended by a noted signal.
    {.name = "OpenCutShortByANotedSignal",
     .script = {Is(OpenToEmpty, 1, CutShortNoted)},
     .thrown = Thrown::Interrupted,
     .leaves = Only(OldContent)},
    {.name = "LookFails",
     .script = {Fails(LookBriefly, 1, EIO)},
     .thrown = Thrown::WriteError,
     .reason = EIO,
     .leaves = Rows(0)},
    {.name = "LookCutShortIsMadeAgain", .script = {Is(LookBriefly, 1, CutShort)}},
    {.name = "LookCutShortByANotedSignal",
     .script = {Is(LookBriefly, 1, CutShortNoted)},
     .thrown = Thrown::Interrupted,
     .leaves = Rows(0)},
    // The brief look refused by a sandbox, missing from the system, or
    // answering less than asked: the full look answers.
    {.name = "BriefLookRefusedFallsBack", .script = {Fails(LookBriefly, 1, EPERM)}},
    {.name = "BriefLookMissingFallsBack", .script = {Fails(LookBriefly, 1, ENOSYS)}},
    {.name = "BriefLookAnsweringLessFallsBack", .script = {Is(LookBriefly, 1, Outcome::AnswersLess)}},
    {.name = "FullLookFails",
     .script = {Fails(LookBriefly, 1, EPERM), Fails(Look, 1, EIO)},
     .thrown = Thrown::WriteError,
     .reason = EIO,
     .leaves = Rows(0)},
    {.name = "FullLookCutShortIsMadeAgain", .script = {Fails(LookBriefly, 1, EPERM), Is(Look, 1, CutShort)}},
    {.name = "FileSystemLookFails",
     .script = {Fails(KeepsFileNumbers, 1, EIO)},
     .thrown = Thrown::WriteError,
     .reason = EIO,
     .leaves = Rows(0)},
    {.name = "FileSystemLookCutShortIsMadeAgain", .script = {Is(KeepsFileNumbers, 1, CutShort)}},
    {.name = "CloseFails",
     .script = {Fails(Close, 1, EIO)},
     .thrown = Thrown::WriteError,
     .reason = EIO,
     .leaves = Rows(0)},
    // The descriptor is gone after any close: it is never closed twice.
    {.name = "CloseCutShortIsNotMadeAgain",
     .script = {Is(Close, 1, CutShort)},
     .thrown = Thrown::WriteError,
     .reason = EINTR,
     .leaves = Rows(0)},
};

const std::vector<Case> RowOpen = {
    // The system's own reasons.
    {.name = "FailsWithAnInputOutputError",
     .script = {Fails(OpenToAppend, Row3Open, EIO)},
     .thrown = Thrown::WriteError,
     .reason = EIO,
     .leaves = Rows(2)},
    {.name = "FailsWithTooManyOpenFiles",
     .script = {Fails(OpenToAppend, Row3Open, EMFILE)},
     .thrown = Thrown::WriteError,
     .reason = EMFILE,
     .leaves = Rows(2)},
    {.name = "FailsWithNoMemory",
     .script = {Fails(OpenToAppend, Row3Open, ENOMEM)},
     .thrown = Thrown::WriteError,
     .reason = ENOMEM,
     .leaves = Rows(2)},
    {.name = "FailsOnAReadOnlyFileSystem",
     .script = {Fails(OpenToAppend, Row3Open, EROFS)},
     .thrown = Thrown::WriteError,
     .reason = EROFS,
     .leaves = Rows(2)},
    // Refused, where the name still leads to the run's file as the run left
    // it (a mode a umask of 222 left, say): the file's own reason.
    {.name = "RefusedWhereTheFileIsTheRuns",
     .script = {Fails(OpenToAppend, Row3Open, EACCES)},
     .thrown = Thrown::WriteError,
     .reason = EACCES,
     .leaves = Rows(2)},
    {.name = "NotPermittedWhereTheFileIsTheRuns",
     .script = {Fails(OpenToAppend, Row3Open, EPERM)},
     .thrown = Thrown::WriteError,
     .reason = EPERM,
     .leaves = Rows(2)},
    // Where the name leads to another file, one this user may not write:
    // a change.
    {.name = "RefusedWhereAnotherFileStands",
     .script = {Fails(OpenToAppend, Row3Open, EACCES, Replaces)},
     .thrown = Thrown::Changed,
     .leaves = Only(TheirFile)},
    {.name = "RefusedWhereTheRunsFileWasAppendedTo",
     .script = {Fails(OpenToAppend, Row3Open, EACCES, Appends)},
     .thrown = Thrown::Changed,
     .leaves = Rows(2, Theirs)},
    {.name = "RefusedWhereTheNameLeadsNowhere",
     .script = {Fails(OpenToAppend, Row3Open, EACCES, Removes)},
     .thrown = Thrown::Changed,
     .leaves = Stands(fs::file_type::not_found)},
    // The look at the name, to tell which: made again where a signal cuts it
    // short; where it fails for the system's own reason, the open's stands.
    {.name = "RefusedAndTheLookAtTheNameCutShort",
     .script = {Fails(OpenToAppend, Row3Open, EACCES, Replaces), Is(LookAtName, 1, CutShort)},
     .thrown = Thrown::Changed,
     .leaves = Only(TheirFile)},
    {.name = "RefusedAndTheLookAtTheNameFails",
     .script = {Fails(OpenToAppend, Row3Open, EACCES), Fails(LookAtName, 1, EIO)},
     .thrown = Thrown::WriteError,
     .reason = EACCES,
     .leaves = Rows(2)},
    {.name = "RefusedAndTheLookAtTheNameRefused",
     .script = {Fails(OpenToAppend, Row3Open, EACCES), Fails(LookAtName, 1, EACCES)},
     .thrown = Thrown::Changed,
     .leaves = Rows(2)},
    {.name = "RefusedAndTheLookAtTheNameSeesAnotherDevice",
     .script = {Fails(OpenToAppend, Row3Open, EACCES), Is(LookAtName, 1, Outcome::OtherDevice)},
     .thrown = Thrown::Changed,
     .leaves = Rows(2)},
    {.name = "CutShortIsMadeAgain", .script = {Is(OpenToAppend, Row3Open, CutShort)}},
    {.name = "CutShortByANotedSignal",
     .script = {Is(OpenToAppend, Row3Open, CutShortNoted)},
     .thrown = Thrown::Interrupted,
     .leaves = Rows(2)},
};

// Another program at FILE.txt between rows 2 and 3, which the run's checks
// see: its bytes stay, and what it put there stays as it is.
const std::vector<Case> BetweenRows = {
    {.name = "AppendsToIt",
     .script = {Before(OpenToAppend, Row3Open, Appends)},
     .thrown = Thrown::Changed,
     .leaves = Rows(2, Theirs)},
    {.name = "ShortensIt",
     .script = {Before(OpenToAppend, Row3Open, Shortens)},
     .thrown = Thrown::Changed,
     .leaves = Bytes(50)},
    {.name = "EmptiesIt",
     .script = {Before(OpenToAppend, Row3Open, Empties)},
     .thrown = Thrown::Changed,
     .leaves = Rows(0)},
    {.name = "RemovesIt",
     .script = {Before(OpenToAppend, Row3Open, Removes)},
     .thrown = Thrown::Changed,
     .leaves = Stands(fs::file_type::not_found)},
    {.name = "ReplacesIt",
     .script = {Before(OpenToAppend, Row3Open, Replaces)},
     .thrown = Thrown::Changed,
     .leaves = Only(TheirFile)},
    {.name = "ReplacesItKeepingTheSize",
     .script = {Before(OpenToAppend, Row3Open, ReplacesKeepingTheSize)},
     .thrown = Thrown::Changed,
     .leaves = Only(std::string(2 * RowBytes, 'x')),
     .needs = Needs::FileNumbers},
    {.name = "PutsAFolderInItsPlace",
     .script = {Before(OpenToAppend, Row3Open, PutsAFolder)},
     .thrown = Thrown::Changed,
     .leaves = Stands(fs::file_type::directory)},
#ifndef _WIN32
    // Its open would wait for a reader; it fails at once.
    {.name = "PutsAFifoInItsPlace",
     .script = {Before(OpenToAppend, Row3Open, PutsAFifo)},
     .thrown = Thrown::Changed,
     .leaves = Stands(fs::file_type::fifo),
     .needs = Needs::Posix},
    {.name = "PutsASocketInItsPlace",
     .script = {Before(OpenToAppend, Row3Open, PutsASocket)},
     .thrown = Thrown::Changed,
     .leaves = Stands(fs::file_type::socket),
     .needs = Needs::Posix},
    {.name = "PutsALinkLoopInItsPlace",
     .script = {Before(OpenToAppend, Row3Open, PutsALinkLoop)},
     .thrown = Thrown::Changed,
     .leaves = Stands(fs::file_type::symlink),
     .needs = Needs::Posix},
#endif
};

const std::vector<Case> RowLook = {
    {.name = "Fails",
     .script = {Fails(LookBriefly, Row3Look, EIO)},
     .thrown = Thrown::WriteError,
     .reason = EIO,
     .leaves = Rows(2)},
    {.name = "CutShortIsMadeAgain", .script = {Is(LookBriefly, Row3Look, CutShort)}},
    {.name = "CutShortByANotedSignal",
     .script = {Is(LookBriefly, Row3Look, CutShortNoted)},
     .thrown = Thrown::Interrupted,
     .leaves = Rows(2)},
    {.name = "BriefLookRefusedFallsBack", .script = {Fails(LookBriefly, Row3Look, EPERM)}},
    {.name = "BriefLookAnsweringLessFallsBack", .script = {Is(LookBriefly, Row3Look, Outcome::AnswersLess)}},
    {.name = "FullLookFails",
     .script = {Fails(LookBriefly, Row3Look, EPERM), Fails(Look, Row3Look, EIO)},
     .thrown = Thrown::WriteError,
     .reason = EIO,
     .leaves = Rows(2)},
    // What the full look reports is checked as the brief look's is.
    {.name = "FullLookSeesAnotherProgramsBytes",
     .script = {Fails(LookBriefly, Row3Look, EPERM, Appends)},
     .thrown = Thrown::Changed,
     .leaves = Rows(2, Theirs)},
    {.name = "FullLookSeesAnotherDevice",
     .script = {Fails(LookBriefly, Row3Look, EPERM), Is(Look, Row3Look, Outcome::OtherDevice)},
     .thrown = Thrown::Changed,
     .leaves = Rows(2)},
    // A file from another file system with the same inode number.
    {.name = "AnotherDeviceWithTheSameInode",
     .script = {Is(LookBriefly, Row3Look, Outcome::OtherDevice)},
     .thrown = Thrown::Changed,
     .leaves = Rows(2)},
    // Another inode number on the same device, where the row starts: a
    // change where the file system keeps its numbers; where it numbers a file
    // anew each time it forgets it, the same file.
    {.name = "AnotherInodeWhereNumbersAreKept",
     .script = {Is(KeepsFileNumbers, 1, Outcome::KeepsNumbers), Is(LookBriefly, Row3Look, Outcome::Renumbered)},
     .thrown = Thrown::Changed,
     .leaves = Rows(2)},
    {.name = "AnotherInodeWhereNumbersAreNotKept",
     .script = {Is(KeepsFileNumbers, 1, Outcome::KeepsNoNumbers), Is(LookBriefly, Row3Look, Outcome::Renumbered)}},
    // There, a file of the same size put in its place is not seen.
    {.name = "ReplacedKeepingTheSizeWhereNumbersAreNotKept",
     .script = {Is(KeepsFileNumbers, 1, Outcome::KeepsNoNumbers),
                Before(OpenToAppend, Row3Open, ReplacesKeepingTheSize)},
     .leaves = Only(std::string(2 * RowBytes, 'x') + Row(3) + Row(4))},
};

const std::vector<Case> RowWrite = {
    {.name = "FirstRowFails",
     .script = {Fails(WriteSome, 1, EIO)},
     .thrown = Thrown::WriteError,
     .reason = EIO,
     .leaves = Rows(0)},
    {.name = "FailsOnAFullDisk",
     .script = {Fails(WriteSome, Row3Write, ENOSPC)},
     .thrown = Thrown::WriteError,
     .reason = ENOSPC,
     .leaves = Rows(2)},
    // A write that takes nothing is not made again.
    {.name = "TakesNothing",
     .script = {Is(WriteSome, Row3Write, Outcome::TakesNothing)},
     .thrown = Thrown::WriteError,
     .reason = EIO,
     .leaves = Rows(2)},
    {.name = "CutShortIsMadeAgain", .script = {Is(WriteSome, Row3Write, CutShort)}},
    {.name = "CutShortByANotedSignal",
     .script = {Is(WriteSome, Row3Write, CutShortNoted)},
     .thrown = Thrown::Interrupted,
     .leaves = Rows(2)},
    // The part of a row that the system took is finished after a signal,
    // noted or not; the run stops after the row where one was noted.
    {.name = "PartCutShortIsFinished", .script = {TakesOnly(Row3Write, Part), Is(WriteSome, 4, CutShort)}},
    {.name = "PartCutShortByANotedSignalIsFinished",
     .script = {TakesOnly(Row3Write, Part), Is(WriteSome, 4, CutShortNoted)},
     .leaves = Rows(3)},
    {.name = "PartTakenIsFinished", .script = {TakesOnly(Row3Write, Part), TakesOnly(4, Part)}},
    // The part of a row that the system took before it refused the rest
    // is cut back out, through the row's own descriptor.
    {.name = "PartTakenThenRefusedIsCut",
     .script = {TakesOnly(Row3Write, Part), Fails(WriteSome, 4, EFBIG)},
     .thrown = Thrown::WriteError,
     .reason = EFBIG,
     .leaves = Rows(2)},
    {.name = "PartTakenThenCutShortByANotedSignalAndRefusedIsCut",
     .script = {TakesOnly(Row3Write, Part), Is(WriteSome, 4, CutShortNoted), Fails(WriteSome, 5, ENOSPC)},
     .thrown = Thrown::WriteError,
     .reason = ENOSPC,
     .leaves = Rows(2)},
    {.name = "CutCutShortIsMadeAgain",
     .script = {TakesOnly(Row3Write, Part), Fails(WriteSome, 4, EFBIG), Is(Cut, 1, CutShort)},
     .thrown = Thrown::WriteError,
     .reason = EFBIG,
     .leaves = Rows(2)},
    {.name = "CutCutShortByANotedSignalIsMadeAgain",
     .script = {TakesOnly(Row3Write, Part), Fails(WriteSome, 4, EFBIG), Is(Cut, 1, CutShortNoted)},
     .thrown = Thrown::WriteError,
     .reason = EFBIG,
     .leaves = Rows(2)},
    {.name = "CutRefusedLeavesThePartAndTheWritesReason",
     .script = {TakesOnly(Row3Write, Part), Fails(WriteSome, 4, EFBIG), Fails(Cut, 1, EROFS)},
     .thrown = Thrown::WriteError,
     .reason = EFBIG,
     .leaves = Bytes(2 * RowBytes + Part)},
    {.name = "LookBeforeTheCutCutShortByANotedSignalIsMadeAgain",
     .script = {TakesOnly(Row3Write, Part), Fails(WriteSome, 4, EFBIG), Is(LookBriefly, 5, CutShortNoted)},
     .thrown = Thrown::WriteError,
     .reason = EFBIG,
     .leaves = Rows(2)},
    {.name = "LookBeforeTheCutFailsAndNothingIsCut",
     .script = {TakesOnly(Row3Write, Part), Fails(WriteSome, 4, EFBIG), Fails(LookBriefly, 5, EIO)},
     .thrown = Thrown::WriteError,
     .reason = EFBIG,
     .leaves = Bytes(2 * RowBytes + Part)},
    // Another program at the file between the part and the refusal: the
    // cut never takes its bytes, and never touches a file put in its place.
    {.name = "PartThenAppendedToIsNotCut",
     .script = {TakesOnly(Row3Write, Part), Fails(WriteSome, 4, ENOSPC, Appends)},
     .thrown = Thrown::WriteError,
     .reason = ENOSPC,
     .leaves = Bytes(2 * RowBytes + Part, Theirs)},
    {.name = "PartThenShortenedIsNotCut",
     .script = {TakesOnly(Row3Write, Part), Fails(WriteSome, 4, ENOSPC, Shortens)},
     .thrown = Thrown::WriteError,
     .reason = ENOSPC,
     .leaves = Bytes(50)},
    {.name = "PartThenEmptiedIsNotCut",
     .script = {TakesOnly(Row3Write, Part), Fails(WriteSome, 4, ENOSPC, Empties)},
     .thrown = Thrown::WriteError,
     .reason = ENOSPC,
     .leaves = Rows(0)},
    {.name = "PartThenReplacedLeavesTheirFile",
     .script = {TakesOnly(Row3Write, Part), Fails(WriteSome, 4, ENOSPC, Replaces)},
     .thrown = Thrown::WriteError,
     .reason = ENOSPC,
     .leaves = Only(TheirFile),
     .needs = Needs::ReplaceOpen},
};

const std::vector<Case> RowClose = {
    // The system took the row before its close failed: the row was handed
    // over, and stays.
    {.name = "Fails",
     .script = {Fails(Close, Row3Close, EIO)},
     .thrown = Thrown::WriteError,
     .reason = EIO,
     .leaves = Rows(3)},
    {.name = "CutShortIsNotMadeAgain",
     .script = {Is(Close, Row3Close, CutShort)},
     .thrown = Thrown::WriteError,
     .reason = EINTR,
     .leaves = Rows(3)},
};

#ifndef _WIN32
// A FIFO, and a device, are held open from the start: every row goes
// through the descriptor of the emptying open.
const std::vector<Case> HeldOpen = {
    {.name = "FifoTakesEveryRow", .start = Start::Fifo, .needs = Needs::Posix},
    {.name = "FifoWhoseReaderLeavesIsABrokenPipe",
     .script = {Before(WriteSome, Row3Write, ReaderLeaves)},
     .thrown = Thrown::WriteError,
     .reason = EPIPE,
     .leaves = Rows(2),
     .start = Start::Fifo,
     .needs = Needs::Posix},
    {.name = "FifoWriteCutShortIsMadeAgain",
     .script = {Is(WriteSome, Row3Write, CutShort)},
     .start = Start::Fifo,
     .needs = Needs::Posix},
    // The wait of a write that the reader does not take, ended by a noted
    // signal; a FIFO's part row is not finished, as that would wait again.
    {.name = "FifoWriteCutShortByANotedSignal",
     .script = {Is(WriteSome, Row3Write, CutShortNoted)},
     .thrown = Thrown::Interrupted,
     .leaves = Rows(2),
     .start = Start::Fifo,
     .needs = Needs::Posix},
    {.name = "FifoPartCutShortByANotedSignal",
     .script = {TakesOnly(Row3Write, Part), Is(WriteSome, 4, CutShortNoted)},
     .thrown = Thrown::Interrupted,
     .leaves = Bytes(2 * RowBytes + Part),
     .start = Start::Fifo,
     .needs = Needs::Posix},
    {.name = "NullDeviceTakesEveryRow", .start = Start::NullDevice, .needs = Needs::Posix},
    {.name = "NullDeviceWriteFails",
     .script = {Fails(WriteSome, Row3Write, EIO)},
     .thrown = Thrown::WriteError,
     .reason = EIO,
     .start = Start::NullDevice,
     .needs = Needs::Posix},
};
INSTANTIATE_TEST_SUITE_P(HeldOpen, HistoryFileCalls, testing::ValuesIn(HeldOpen), CaseName);
#endif

INSTANTIATE_TEST_SUITE_P(Emptying, HistoryFileCalls, testing::ValuesIn(Emptying), CaseName);
INSTANTIATE_TEST_SUITE_P(RowOpen, HistoryFileCalls, testing::ValuesIn(RowOpen), CaseName);
INSTANTIATE_TEST_SUITE_P(BetweenRows, HistoryFileCalls, testing::ValuesIn(BetweenRows), CaseName);
INSTANTIATE_TEST_SUITE_P(RowLook, HistoryFileCalls, testing::ValuesIn(RowLook), CaseName);
INSTANTIATE_TEST_SUITE_P(RowWrite, HistoryFileCalls, testing::ValuesIn(RowWrite), CaseName);
INSTANTIATE_TEST_SUITE_P(RowClose, HistoryFileCalls, testing::ValuesIn(RowClose), CaseName);

class HistoryFileTest : public testing::Test {
protected:
    ScratchDir scratch;
    WorkingDir inside{scratch.path()};
    void SetUp() override { Script({}); }
};

// One open, one look, one write and one close a row, and for the start one
// open, one look, one look at the file system and one close.
TEST_F(HistoryFileTest, MakesFourCallsARowOnARegularFile)
{
    {
        HistoryFile FILE(HistoryFileName);
        for (int k = 1; k <= RunRows; k++)
            FILE.Append(Row(k));
    }
    std::vector<Call> expected = {OpenToEmpty, LookBriefly, KeepsFileNumbers, Close};
    for (int k = 1; k <= RunRows; k++)
        expected.insert(expected.end(), {OpenToAppend, LookBriefly, WriteSome, Close});
#ifdef __linux__
    EXPECT_EQ(CallsMade(), expected);
#else
    // Where the system has no brief look, each is a full look, which is the
    // system's one call.
    std::vector<Call> made = CallsMade();
    std::erase(made, Look);
    EXPECT_EQ(made, expected);
#endif
}

TEST_F(HistoryFileTest, StoresTheBytesItIsGivenAsTheyAre)
{
    const std::string bytes = std::string("one\rtwo\nthree\r\n\0four", 20) + "\n\r";
    HistoryFile FILE(HistoryFileName);
    FILE.Append(bytes);
    FILE.Append("");
    FILE.Append(bytes);
    EXPECT_EQ(ReadFile(HistoryFileName), bytes + bytes);
}

TEST_F(HistoryFileTest, CreatesAMissingFileWithTheModeTheUmaskLeaves)
{
#ifndef _WIN32
    const mode_t umask_was = umask(0);
#endif
    {
        const HistoryFile created("new.txt");
    }
    EXPECT_EQ(ReadFile("new.txt"), "");
#ifndef _WIN32
    (void)umask(umask_was);
    struct stat made {};
    ASSERT_EQ(stat("new.txt", &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0666U) << "0666 less the umask 0";
#endif
}

TEST_F(HistoryFileTest, AFolderInTheWayAtTheStartIsAWriteErrorWithTheReason)
{
    fs::create_directory("rows");
    try {
        const HistoryFile FILE("rows");
        ADD_FAILURE() << "no WriteError";
    } catch (const WriteError& e) {
        EXPECT_EQ(e.what(), std::string("cannot write rows: ") + FolderReason);
    }
}

#ifdef _WIN32
// The reasons WriteFile gives, as the message names them.
TEST(WindowsWriteReasons, AreThoseOfPosix)
{
    EXPECT_EQ(file_calls::WriteErrno(ERROR_DISK_FULL), ENOSPC);
    EXPECT_EQ(file_calls::WriteErrno(ERROR_HANDLE_DISK_FULL), ENOSPC);
    EXPECT_EQ(file_calls::WriteErrno(ERROR_FILE_TOO_LARGE), EFBIG);
    EXPECT_EQ(file_calls::WriteErrno(ERROR_BROKEN_PIPE), EPIPE);
    EXPECT_EQ(file_calls::WriteErrno(ERROR_ACCESS_DENIED), EACCES);
    EXPECT_EQ(file_calls::WriteErrno(ERROR_INVALID_FUNCTION), EIO);
}
#endif

}  // namespace
