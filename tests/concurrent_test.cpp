// The real program while something else happens to it: another program at
// its history file, a second run in the same folder, a signal, a FIFO whose
// reader goes away. POSIX only: the program is sent signals, and slowed
// down with strace where a test needs time to act between two of its rows.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cases.h"
#include "history.h"
#include "run_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string Exe = ProgramUnderTest(BISTABIL_EXE);

// The rows written when a slowed run reaches its slowed call, row 26's.
constexpr std::size_t RowsBefore = 25;
// Row 26's open, slowed; strace's count of the opens of FILE.txt includes
// the one that empties it.
const std::string BetweenRows = "openat:delay_enter=1000000:when=" + std::to_string(RowsBefore + 2);
// Row 26's write, slowed and then failed as on a full disk.
const std::string InAFailingWrite = "write:error=ENOSPC:delay_enter=1000000:when=" + std::to_string(RowsBefore + 1);

// Waits until the condition holds, for a few seconds at most.
bool WaitFor(const std::function<bool()>& condition)
{
    for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class Concurrent : public ScratchRun {
protected:
    // The program, started under strace with the given injections on
    // FILE.txt, where strace can trace.
    [[nodiscard]] ChildProcess StartSlowed(const std::vector<std::string>& injections) const
    {
        // strace matches a path as the call names it and a descriptor by
        // the path it resolves to, so a file that does not exist yet is
        // named both ways. The shell writes its process number, which the
        // program keeps when the shell execs it, so that signals can go to
        // the program itself.
        std::vector<std::string> argv = {"strace", "-o", "/dev/null", "-P",
                                         (fs::canonical(scratch.path()) / "FILE.txt").string()};
        if (!fs::exists(History()))
            argv.insert(argv.end(), {"-P", "FILE.txt"});
        for (const auto& injection : injections)
            argv.insert(argv.end(), {"-e", "inject=" + injection});
        argv.insert(argv.end(), {"sh", "-c", "echo $$ > pid && exec \"$0\"", Exe});
        return {argv, options};
    }

    // The slowed run's own process number, once it has written it.
    [[nodiscard]] pid_t ProgramPid() const
    {
        pid_t pid = 0;
        EXPECT_TRUE(WaitFor([&] {
            std::ifstream in(scratch / "pid");
            return static_cast<bool>(in >> pid);
        }));
        return pid;
    }

    // Waits until FILE.txt holds the first rows, and then a little more,
    // so that the slowed run is in the slowed call.
    void WaitForRowsBefore() const
    {
        ASSERT_TRUE(WaitFor([&] { return HistoryBytes().size() == RowsBefore * StoredRowLength; }))
            << "the run did not reach row " << RowsBefore;
        std::this_thread::sleep_for(200ms);
    }

    void SetUp() override
    {
        if (const std::string unable = PrepareForStrace(); !unable.empty())
            GTEST_SKIP() << unable;
    }
};

// What another program does to FILE.txt while the run is slowed in one call,
// and what FILE.txt must hold afterwards, given the rows before.
struct Interference : NamedCase {
    const char* slowed;  // strace's inject= expression
    void (*meddle)(const fs::path& file);
    std::string (*leaves)(const std::string& rows);
    const char* reason;  // the write error reported, or nullptr for a changed file
};

class AnotherProgram : public Concurrent, public testing::WithParamInterface<Interference> {};

TEST_P(AnotherProgram, IsReportedAndTheFileNeverGrowsNorLosesItsBytes)
{
    ChildProcess run = StartSlowed({GetParam().slowed});
    WaitForRowsBefore();
    const std::string rows = HistoryBytes();
    GetParam().meddle(History());
    const std::string expected = GetParam().leaves(rows);

    ExpectFailedRun(run.Wait(), GetParam().reason != nullptr ? WriteErrorLine(GetParam().reason) : ChangedFileLine());
    EXPECT_EQ(HistoryBytes(), expected);
}

void Shorten(const fs::path& file)
{
    fs::resize_file(file, 1000);
}
void Empty(const fs::path& file)
{
    fs::resize_file(file, 0);
}
void Append(const fs::path& file)
{
    std::ofstream(file, std::ios::app) << "theirs\n";
}
// The other program's file, put in place of FILE.txt.
const std::string TheirFile(20000, 'x');

void Replace(const fs::path& file)
{
    const fs::path other = file.parent_path() / "other.txt";
    std::ofstream(other) << TheirFile;
    fs::rename(other, file);
}
std::string Shortened(const std::string& rows)
{
    return rows.substr(0, 1000);
}
std::string Emptied(const std::string&)
{
    return {};
}
std::string Appended(const std::string& rows)
{
    return rows + "theirs\n";
}
std::string Replaced(const std::string&)
{
    return TheirFile;
}

// The failed row's cut neither grows the file that is left nor touches a
// file put in its place.
const char* const FullDisk = "No space left on device";

INSTANTIATE_TEST_SUITE_P(
    Meddling, AnotherProgram,
    testing::Values(Interference{{"ShortenedBetweenRows"}, BetweenRows.c_str(), Shorten, Shortened, nullptr},
                    Interference{{"EmptiedBetweenRows"}, BetweenRows.c_str(), Empty, Emptied, nullptr},
                    Interference{{"AppendedToBetweenRows"}, BetweenRows.c_str(), Append, Appended, nullptr},
                    Interference{{"ReplacedBetweenRows"}, BetweenRows.c_str(), Replace, Replaced, nullptr},
                    Interference{
                        {"ShortenedBeforeAFailedWrite"}, InAFailingWrite.c_str(), Shorten, Shortened, FullDisk},
                    Interference{{"EmptiedBeforeAFailedWrite"}, InAFailingWrite.c_str(), Empty, Emptied, FullDisk},
                    Interference{{"ReplacedBeforeAFailedWrite"}, InAFailingWrite.c_str(), Replace, Replaced, FullDisk}),
    CaseName);

TEST_F(Concurrent, OfTwoOverlappingRunsInOneFolderOnlyOneSucceedsAndItsHistoryIsWhole)
{
    ChildProcess first = StartSlowed({BetweenRows});
    WaitForRowsBefore();
    const RunResult second = Launch({Exe});
    const RunResult slowed = first.Wait();
    const std::string bytes = HistoryBytes();

    EXPECT_FALSE(slowed.exit_code == 0 && second.exit_code == 0) << "both runs reported success";
    ExpectCompleteRun(second, bytes);
    ExpectFailedRun(slowed, ChangedFileLine());
}

struct Interrupt : NamedCase {
    int signal;
};

class Interrupted : public Concurrent, public testing::WithParamInterface<Interrupt> {};

TEST_P(Interrupted, FinishesTheRowUnderWayThenEndsAsKilledByTheSignal)
{
    ChildProcess run = StartSlowed({BetweenRows});
    const pid_t program = ProgramPid();
    WaitForRowsBefore();
    ASSERT_EQ(kill(program, GetParam().signal), 0);

    const RunResult stopped = run.Wait();
    EXPECT_EQ(stopped.signal, GetParam().signal);
    EXPECT_EQ(stopped.err, "");
    ExpectWholeRows(HistoryBytes(), RowsBefore + 1);
}

TEST_P(Interrupted, AtAnyMomentLeavesWholeRowsAndTheSignalsStatus)
{
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> moment(0, 2500);
    int interrupted = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        fs::remove(History());
        ChildProcess run({Exe}, options);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        run.Signal(GetParam().signal);
        const RunResult result = run.Wait();
        const std::string bytes = HistoryBytes();
        if (result.exit_code == 0) {
            ExpectCompleteRun(result, bytes);
            continue;
        }
        interrupted++;
        ASSERT_EQ(result.signal, GetParam().signal) << "status " << result.exit_code << ": " << result.err;
        ASSERT_EQ(bytes.size() % StoredRowLength, 0U) << "part of a row";
        ASSERT_NO_THROW(CheckSteps(ParseHistory(bytes)));
    }
    EXPECT_GT(interrupted, 0) << "no run was interrupted: the moments are too late";
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         testing::Values(Interrupt{{"SIGINT"}, SIGINT}, Interrupt{{"SIGTERM"}, SIGTERM},
                                         Interrupt{{"SIGHUP"}, SIGHUP}),
                         CaseName);

TEST_F(Concurrent, SignalsIgnoredAtStartStayIgnored)
{
    options.ignored_signals = {SIGINT, SIGTERM, SIGHUP};
    ChildProcess run = StartSlowed({BetweenRows});
    const pid_t program = ProgramPid();
    WaitForRowsBefore();
    for (const int signal : options.ignored_signals)
        ASSERT_EQ(kill(program, signal), 0);
    const RunResult result = run.Wait();
    ExpectCompleteRun(result, HistoryBytes());
}

TEST_F(Concurrent, AFifoWhoseReaderLeavesIsABrokenPipe)
{
    ASSERT_EQ(mkfifo(History().c_str(), 0600), 0);
    // The reader takes the first row, then goes while the writes after it
    // are slowed. The program must not inherit the reader's end.
    std::thread reader([fifo = History()] {
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        std::size_t got = 0;
        WaitFor([&] {
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            got += n > 0 ? static_cast<std::size_t>(n) : 0;
            return got >= StoredRowLength;
        });
        std::this_thread::sleep_for(200ms);
        close(fd);
    });
    ChildProcess run = StartSlowed({"write:delay_enter=1000000:when=2+"});
    const RunResult result = run.Wait();
    reader.join();
    ExpectFailedRun(result, WriteErrorLine("Broken pipe"));
}

}  // namespace
