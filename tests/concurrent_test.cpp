// The real program while something else happens to it: another program at
// its history file during a failing write, a second run in the same folder,
// signals, FIFOs. POSIX only: the program is sent signals, and slowed down
// with strace where a test needs time to act between two of its calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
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

// The rows written when a slowed run reaches its slowed call, in row 26.
constexpr std::size_t RowsBefore = 25;
// Row 26's open, slowed; strace's count of the opens of FILE.txt includes
// the one that empties it.
const std::string BetweenRows = "openat:delay_enter=1000000:when=" + std::to_string(RowsBefore + 2);
// Row 26's write, slowed and then failed as on a full disk.
const std::string InAFailingWrite = "write:error=ENOSPC:delay_enter=1000000:when=" + std::to_string(RowsBefore + 1);
// A file-size limit 25 bytes into row 26: its first write takes those, and
// the second, slowed here, is refused.
constexpr std::uintmax_t PartOfRow26 = RowsBefore * RowBytes + 25;
const std::string InThePartlyTakenWrite = "write:delay_enter=1000000:when=" + std::to_string(RowsBefore + 2);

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

// A line of a process's /proc/<pid>/status, after its name, or "".
std::string StatusField(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name + ":"))
            return line.substr(name.size() + 1);
    return {};
}

// The signals a process has handlers for, bit n-1 for signal n.
std::uint64_t CaughtSignals(pid_t pid)
{
    const std::string mask = StatusField(pid, "SigCgt");
    return mask.empty() ? 0 : std::stoull(mask, nullptr, 16);
}

bool Caught(std::uint64_t mask, int signal)
{
    return ((mask >> (signal - 1)) & 1U) != 0;
}

// Whether a process waits in an open, by the system call /proc says it is
// in.
bool InOpen(pid_t pid)
{
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return call >> number && number == SYS_openat;
}

class Concurrent : public ScratchRun {
protected:
    void SetUp() override
    {
        if (!fs::exists("/proc/self/status"))
            GTEST_SKIP() << "this system has no /proc to find the program in";
        if (const std::string unable = PrepareForStrace(); !unable.empty())
            GTEST_SKIP() << unable;
    }

    // The program, started under strace with the given injections on
    // FILE.txt.
    [[nodiscard]] ChildProcess StartSlowed(const std::vector<std::string>& injections) const
    {
        return {Strace(injections), options};
    }

    // The program that run started, at the end of its line of children
    // (under strace, under unshare), once it has exec'd and its name is the
    // program's, or the emulator's that runs it; 0 where it never shows.
    static pid_t Program(const ChildProcess& run)
    {
        const std::string name = fs::path(Command().front()).filename().string().substr(0, 15);
        pid_t found = 0;
        WaitFor([&] {
            pid_t pid = run.pid();
            for (;;) {
                std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
                pid_t child = 0;
                if (!(children >> child))
                    break;
                pid = child;
            }
            const bool named = StatusField(pid, "Name").find(name) != std::string::npos;
            found = named ? pid : 0;
            return named;
        });
        return found;
    }

    // Waits until FILE.txt holds at least the rows before the slowed call,
    // and then a little more, so that the slowed run is in it.
    void WaitForRowsBefore() const
    {
        ASSERT_TRUE(WaitFor([&] { return HistoryBytes().size() >= RowsBefore * RowBytes; }))
            << "the run did not reach row " << RowsBefore;
        std::this_thread::sleep_for(200ms);
    }
};

// What another program does to FILE.txt while a row's write is slowed and
// then fails, and what FILE.txt must hold afterwards, given what it held.
struct Interference : NamedCase {
    const char* slowed;  // strace's inject= expression
    void (*meddle)(const fs::path& file);
    std::string (*leaves)(const std::string& rows);
    const char* reason;             // the failed write's
    std::uintmax_t size_limit = 0;  // the file-size limit, or 0
};

class AnotherProgram : public Concurrent, public testing::WithParamInterface<Interference> {};

TEST_P(AnotherProgram, ItsBytesStayAndTheFailedWriteIsReported)
{
    options.file_size_limit = GetParam().size_limit;
    ChildProcess run = StartSlowed({GetParam().slowed});
    WaitForRowsBefore();
    const std::string rows = HistoryBytes();
    GetParam().meddle(History());
    const std::string expected = GetParam().leaves(rows);

    ExpectFailedRun(run.Wait(), WriteErrorLine(GetParam().reason));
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

// A row's failed part is cut back only where the file holds exactly what
// this run wrote; the cut never grows the file that is left, never takes
// another program's bytes, and never touches a file put in its place.
const char* const FullDisk = "No space left on device";
const char* const TooLarge = "File too large";

INSTANTIATE_TEST_SUITE_P(
    DuringAFailingWrite, AnotherProgram,
    testing::Values(
        Interference{{"Shortened"}, InAFailingWrite.c_str(), Shorten, Shortened, FullDisk},
        Interference{{"Emptied"}, InAFailingWrite.c_str(), Empty, Emptied, FullDisk},
        Interference{{"Replaced"}, InAFailingWrite.c_str(), Replace, Replaced, FullDisk},
        Interference{{"AppendedTo"}, InAFailingWrite.c_str(), Append, Appended, FullDisk},
        // The file holds the rows, row 26's first 25 bytes and
        // then the other program's: nothing is cut.
        Interference{
            {"AppendedToAfterPartOfTheRow"}, InThePartlyTakenWrite.c_str(), Append, Appended, TooLarge, PartOfRow26}),
    CaseName);

TEST_F(Concurrent, OfTwoOverlappingRunsInOneFolderOnlyOneSucceedsAndItsHistoryIsWhole)
{
    ChildProcess first = StartSlowed({BetweenRows});
    WaitForRowsBefore();
    const RunResult second = Launch(Command());
    const RunResult slowed = first.Wait();
    const std::string bytes = HistoryBytes();

    EXPECT_FALSE(slowed.exit_code == 0 && second.exit_code == 0) << "both runs reported success";
    ExpectCompleteRun(second, bytes);
    ExpectFailedRun(slowed, ChangedFileLine());
}

// Every signal whose default action ends the process without a core dump.
const std::vector<int> NotedSignals = [] {
    std::vector<int> noted = {SIGHUP,  SIGINT,    SIGTERM, SIGALRM, SIGUSR1,  SIGUSR2,
                              SIGPROF, SIGVTALRM, SIGPOLL, SIGPWR,  SIGSTKFLT};
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++)
        noted.push_back(signal);
    return noted;
}();

TEST_F(Concurrent, CatchesEverySignalThatWouldEndItWithoutACoreDump)
{
    if (!Emulator.empty())
        GTEST_SKIP() << "an emulator catches every signal itself, for the program it runs";
    ChildProcess run = StartSlowed({BetweenRows});
    const pid_t program = Program(run);
    WaitForRowsBefore();
    const std::uint64_t caught = CaughtSignals(program);
    for (const int signal : NotedSignals)
        EXPECT_TRUE(Caught(caught, signal)) << "signal " << signal << " is not caught";
    // A core dump is worth more than a whole last row.
    EXPECT_FALSE(Caught(caught, SIGQUIT));
}

struct Interrupt : NamedCase {
    int signal;
};

class Interrupted : public Concurrent, public testing::WithParamInterface<Interrupt> {
protected:
    void SetUp() override
    {
        if (!Emulator.empty() && GetParam().signal >= SIGRTMIN)
            GTEST_SKIP() << "an emulator keeps real-time signals for itself, or sends them on as others";
        Concurrent::SetUp();
    }
};

TEST_P(Interrupted, FinishesTheRowUnderWayThenEndsAsKilledByTheSignal)
{
    ChildProcess run = StartSlowed({BetweenRows});
    const pid_t program = Program(run);
    ASSERT_NE(program, 0);
    WaitForRowsBefore();
    ASSERT_EQ(kill(program, GetParam().signal), 0);

    const RunResult stopped = run.Wait();
    EXPECT_EQ(stopped.signal, GetParam().signal);
    EXPECT_EQ(stopped.err, "");
    ExpectWholeRows(HistoryBytes(), RowsBefore + 1);
}

TEST_P(Interrupted, AtAnyMomentLeavesWholeRowsAndTheSignalsStatus)
{
    // The moments span a whole run, as long as it takes here.
    const auto started = std::chrono::steady_clock::now();
    const RunResult timed = Launch(Command());
    const auto run_time =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long long> moment(0, run_time.count());
    int interrupted = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        fs::remove(History());
        ChildProcess run(Command(), options);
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
        ASSERT_NO_THROW(CheckSteps(ParseHistory(bytes)));
    }
    EXPECT_GT(interrupted, 0) << "no run was interrupted: the moments are too late";
}

TEST_P(Interrupted, EndsAWaitForAFifosReader)
{
    ASSERT_EQ(mkfifo(History().c_str(), 0600), 0);
    options.timeout = 10s;
    ChildProcess run(Command(), options);
    const pid_t program = Program(run);
    ASSERT_NE(program, 0);
    // In the emptying open, which waits for a reader that never comes; its
    // handlers were set before it.
    ASSERT_TRUE(WaitFor([&] { return InOpen(program); })) << "the run never waited in its first open";
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(program, GetParam().signal), 0);
    const RunResult stopped = run.Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
    EXPECT_EQ(stopped.signal, GetParam().signal);
    EXPECT_EQ(stopped.err, "");
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         testing::Values(Interrupt{{"SIGINT"}, SIGINT}, Interrupt{{"SIGTERM"}, SIGTERM},
                                         Interrupt{{"SIGHUP"}, SIGHUP}, Interrupt{{"SIGUSR1"}, SIGUSR1},
                                         Interrupt{{"SIGALRM"}, SIGALRM}, Interrupt{{"SIGRTMIN"}, SIGRTMIN}),
                         CaseName);

TEST_F(Concurrent, SignalsIgnoredAtStartStayIgnored)
{
    options.ignored_signals = {SIGINT, SIGTERM, SIGHUP};
    ChildProcess run = StartSlowed({BetweenRows});
    const pid_t program = Program(run);
    ASSERT_NE(program, 0);
    WaitForRowsBefore();
    for (const int signal : options.ignored_signals)
        ASSERT_EQ(kill(program, signal), 0);
    const RunResult result = run.Wait();
    ExpectCompleteRun(result, HistoryBytes());
}

// The start-up's signal calls, each slowed in turn while the signals the
// run was started with ignored keep coming: none of them is ever caught,
// not even in the instant after the call that reads its old action.
TEST_F(Concurrent, SignalsIgnoredAtStartAreNeverCaughtEvenForAnInstant)
{
    if (!Emulator.empty())
        GTEST_SKIP() << "an emulator keeps the signal actions of the program it runs to itself, so the program's own "
                        "calls cannot be slowed";
    options.ignored_signals = {SIGINT, SIGTERM, SIGHUP};
    const RunResult counted = Launch({"strace", "-o", "calls.txt", "-e", "trace=rt_sigaction", Exe});
    ExpectCompleteRun(counted, HistoryBytes());
    std::ifstream listed(scratch / "calls.txt");
    int calls = 0;
    for (std::string line; std::getline(listed, line);)
        calls += line.starts_with("rt_sigaction(") ? 1 : 0;
    ASSERT_GT(calls, 0);

    for (int k = 1; k <= calls; k++) {
        SCOPED_TRACE("rt_sigaction call " + std::to_string(k));
        ChildProcess run(
            {"strace", "-o", "/dev/null", "-e", "inject=rt_sigaction:delay_exit=100000:when=" + std::to_string(k), Exe},
            options);
        const pid_t program = Program(run);
        ASSERT_NE(program, 0);
        for (const auto until = std::chrono::steady_clock::now() + 150ms; std::chrono::steady_clock::now() < until;) {
            for (const int signal : options.ignored_signals)
                (void)kill(program, signal);
            std::this_thread::sleep_for(500us);
        }
        const RunResult result = run.Wait();
        ExpectCompleteRun(result, HistoryBytes());
    }
}

// The run as PID 1 of a PID namespace of its own, where a signal's default
// action does not end the process: it ends with the signal's status itself.
TEST_F(Concurrent, AsPid1ItEndsWithTheSignalsStatus)
{
    if (!Emulator.empty())
        GTEST_SKIP() << "under an emulator, PID 1 would be the emulator, not the program";
    if (!OnPath("unshare"))
        GTEST_SKIP() << "unshare is not installed";
    std::string refused;
    const std::vector<std::string> unshare = Unshare({"--fork", "--pid"}, {"true"}, refused);
    if (unshare.empty())
        GTEST_SKIP() << "cannot make a PID namespace here: " << refused;

    // strace follows unshare into the namespace, from outside it.
    std::vector<std::string> traced = unshare;
    traced.push_back(Exe);
    std::vector<std::string> argv = Strace({BetweenRows}, traced);
    argv.insert(argv.begin() + 1, "-f");
    ChildProcess run(argv, options);
    const pid_t program = Program(run);
    ASSERT_NE(program, 0);
    ASSERT_EQ(StatusField(program, "NSpid").substr(StatusField(program, "NSpid").find_last_of(" \t") + 1), "1")
        << "the program is not PID 1 of its namespace";
    WaitForRowsBefore();
    ASSERT_EQ(kill(program, SIGTERM), 0);

    const RunResult stopped = run.Wait();
    EXPECT_EQ(stopped.exit_code, 128 + SIGTERM);
    EXPECT_EQ(stopped.err, "");
    ExpectWholeRows(HistoryBytes(), RowsBefore + 1);
}

TEST_F(Concurrent, AFifoIsReadWholeByItsReader)
{
    for (int attempt = 0; attempt < 20; attempt++) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        fs::remove(History());
        ASSERT_EQ(mkfifo(History().c_str(), 0600), 0);
        ChildProcess run(Command(), options);
        const RunResult read = Launch({"cat", "FILE.txt"});
        EXPECT_EQ(read.exit_code, 0);
        const RunResult result = run.Wait();
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        ExpectWholeRows(read.out, 100);
    }
}

TEST_F(Concurrent, AFifoWhoseReaderLeavesIsABrokenPipe)
{
    ASSERT_EQ(mkfifo(History().c_str(), 0600), 0);
    // The reader takes the first row, and goes while the writes after it
    // are slowed.
    ChildProcess run = StartSlowed({"write:delay_enter=1000000:when=2+"});
    const RunResult reader =
        Launch({"sh", "-c",
                "exec 3<FILE.txt && dd bs=" + std::to_string(RowBytes) + " count=1 <&3 >/dev/null 2>&1 && sleep 0.3"});
    EXPECT_EQ(reader.exit_code, 0) << reader.err;
    ExpectFailedRun(run.Wait(), WriteErrorLine("Broken pipe"));
}

}  // namespace
