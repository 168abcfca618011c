// The real program while something else happens to it: a second run in the
// same folder, signals, FIFOs' readers. Linux only: the program is found and
// watched through /proc, and slowed down with strace where a test needs time
// to act between two of its calls.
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
#include "noted_signals.h"
#include "run_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The rows written when a slowed run reaches its slowed call, in row 26.
constexpr std::size_t RowsBefore = 25;
// Row 26's open, slowed; strace's count of the opens of FILE.txt includes
// the one that empties it. Long enough for a whole second run to fit in it.
const std::string BetweenRows = "openat:delay_enter=1000000:when=" + std::to_string(RowsBefore + 2);
// The same, slowed for as long as a test needs to send a signal once it
// sees the run in it.
const std::string BrieflyBetweenRows = "openat:delay_enter=300000:when=" + std::to_string(RowsBefore + 2);
// Row 26's write, slowed as briefly and then failed as on a full disk.
const std::string InAFailingWrite = "write:error=ENOSPC:delay_enter=300000:when=" + std::to_string(RowsBefore + 1);

// Waits until the condition holds, for a few seconds at most, looking again
// every so often.
bool WaitFor(std::chrono::microseconds every, const std::function<bool()>& condition)
{
    for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(every);
    }
    return false;
}
bool WaitFor(const std::function<bool()>& condition)
{
    return WaitFor(1ms, condition);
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

// Whether a process waits in the system call, by the one /proc says it is
// in.
bool InCall(pid_t pid, long call)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return in >> number && number == call;
}

// The tests that slow the program down with strace start with this.
#define REQUIRE_STRACE()                                                    \
    do {                                                                    \
        if (const std::string unable = PrepareForStrace(); !unable.empty()) \
            GTEST_SKIP() << unable;                                         \
    } while (false)

class Concurrent : public ScratchRun {
protected:
    void SetUp() override
    {
        if (!fs::exists("/proc/self/status"))
            GTEST_SKIP() << "this system has no /proc to find the program in";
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
    // /proc is read again every so often until then.
    static pid_t Program(const ChildProcess& run, std::chrono::microseconds every = 1ms)
    {
        const std::string name = fs::path(Command().front()).filename().string().substr(0, 15);
        pid_t found = 0;
        WaitFor(every, [&] {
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

    // Waits until FILE.txt holds the rows before the slowed call, and the
    // program is in that call.
    void WaitForRowsBefore(pid_t program, long call = SYS_openat) const
    {
        ASSERT_TRUE(WaitFor([&] { return HistoryBytes().size() >= RowsBefore * RowBytes && InCall(program, call); }))
            << "the run did not reach row " << RowsBefore << "'s slowed call";
    }
};

TEST_F(Concurrent, OfTwoOverlappingRunsInOneFolderOnlyOneSucceedsAndItsHistoryIsWhole)
{
    REQUIRE_STRACE();
    ChildProcess first = StartSlowed({BetweenRows});
    const pid_t program = Program(first);
    ASSERT_NE(program, 0);
    WaitForRowsBefore(program);
    const RunResult second = Launch(Command());
    const RunResult slowed = first.Wait();
    const std::string bytes = HistoryBytes();

    EXPECT_FALSE(slowed.exit_code == 0 && second.exit_code == 0) << "both runs reported success";
    ExpectCompleteRun(second, bytes);
    ExpectFailedRun(slowed, ChangedFileLine());
}

// The run waits at its first open of a FIFO, for a reader that has not come:
// by then it catches every signal it notes, so a signal ends that wait too.
TEST_F(Concurrent, CatchesEverySignalThatWouldEndItWithoutACoreDumpBeforeItsFirstOpen)
{
    if (!Emulator.empty())
        GTEST_SKIP() << "an emulator catches every signal itself, for the program it runs";
    ASSERT_EQ(mkfifo(History().c_str(), 0600), 0);
    options.timeout = 10s;
    ChildProcess run(Command(), options);
    const pid_t program = Program(run);
    ASSERT_NE(program, 0);
    ASSERT_TRUE(WaitFor([&] { return InCall(program, SYS_openat); })) << "the run never waited in its first open";
    const std::uint64_t caught = CaughtSignals(program);
    for (const int signal : NotedSignals())
        EXPECT_TRUE(Caught(caught, signal)) << "signal " << signal << " is not caught";
    // A core dump is worth more than a whole last row.
    EXPECT_FALSE(Caught(caught, SIGQUIT));
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait().signal, SIGTERM);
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
    REQUIRE_STRACE();
    ChildProcess run = StartSlowed({BrieflyBetweenRows});
    const pid_t program = Program(run);
    ASSERT_NE(program, 0);
    WaitForRowsBefore(program);
    ASSERT_EQ(kill(program, GetParam().signal), 0);

    const RunResult stopped = run.Wait();
    EXPECT_EQ(stopped.signal, GetParam().signal);
    EXPECT_EQ(stopped.err, "");
    ExpectWholeRows(HistoryBytes(), RowsBefore + 1);
}

// A signal in the very write that fails: the failure is reported, and the
// run ends as killed by the signal all the same.
TEST_P(Interrupted, InAFailingWriteReportsTheFailureThenEndsAsKilledByTheSignal)
{
    REQUIRE_STRACE();
    ChildProcess run = StartSlowed({InAFailingWrite});
    const pid_t program = Program(run);
    ASSERT_NE(program, 0);
    // A call that strace fails is not made: /proc gives -1 for it.
    WaitForRowsBefore(program, -1);
    ASSERT_EQ(kill(program, GetParam().signal), 0);

    const RunResult stopped = run.Wait();
    EXPECT_EQ(stopped.signal, GetParam().signal);
    EXPECT_EQ(stopped.err, WriteErrorLine("No space left on device"));
    ExpectWholeRows(HistoryBytes(), RowsBefore);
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
    ASSERT_TRUE(WaitFor([&] { return InCall(program, SYS_openat); })) << "the run never waited in its first open";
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

// Signals sent at moments around the end of a run, under strace, which logs
// each signal it sees delivered to the program: a run that was delivered one
// never ends as if it had not been.
TEST_F(Concurrent, ASignalDeliveredAtTheEndOfTheRunIsNeverLost)
{
    if (!Emulator.empty())
        GTEST_SKIP() << "strace would see the signals delivered to the emulator, which passes them on in its own time";
#ifdef BISTABIL_SANITIZE
    GTEST_SKIP() << "the sanitizers' start-up makes each of the 2000 runs several times as long; the other builds run "
                    "this";
#endif
    REQUIRE_STRACE();
    // The shell writes its process number, which the program keeps when the
    // shell execs it, so that the signal can be sent the moment it starts.
    const std::vector<std::string> traced = {
        "strace",     "-f", "--seccomp-bpf",  "-o", "signals.txt", "-e",
        "trace=none", "-e", "signal=SIGTERM", "sh", "-c",          "echo $$ >pid.txt && exec \"$0\"",
        Exe};
    // Read again at once until the shell has written it whole; 0 where it
    // never does.
    const auto started = [&] {
        pid_t pid = 0;
        WaitFor(0us, [&] {
            std::ifstream written(scratch / "pid.txt");
            std::string line;
            if (!std::getline(written, line) || written.eof())
                return false;
            pid = static_cast<pid_t>(std::stol(line));
            return true;
        });
        return pid;
    };
    // How long a run takes here, from its start to its end.
    std::chrono::microseconds run_time{0};
    for (int k = 0; k < 5; k++) {
        fs::remove(scratch / "pid.txt");
        ChildProcess run(traced, options);
        ASSERT_NE(started(), 0);
        const auto from = std::chrono::steady_clock::now();
        const RunResult result = run.Wait();
        ExpectCompleteRun(result, HistoryBytes());
        run_time = std::max(
            run_time, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - from));
    }
    // The moments follow the end of the run: later after a signal that
    // came before the last row, earlier after one that was not delivered,
    // and spread about that edge.
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long long> spread(-100, 100);
    long long edge = run_time.count() / 2;
    int after_the_last_row = 0;
    for (int attempt = 0; attempt < 2000; attempt++) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        fs::remove(History());
        fs::remove(scratch / "pid.txt");
        ChildProcess run(traced, options);
        const pid_t program = started();
        ASSERT_NE(program, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(std::max(0LL, edge + spread(random))));
        (void)kill(program, SIGTERM);
        const RunResult result = run.Wait();
        const bool delivered = ReadFile(scratch / "signals.txt").find("--- SIGTERM") != std::string::npos;
        if (!delivered) {
            ASSERT_EQ(result.exit_code, 0) << result.err;
            edge -= 10;
            continue;
        }
        ASSERT_EQ(result.signal, SIGTERM) << "status " << result.exit_code << " after a delivered signal";
        const bool whole = HistoryBytes().size() == 100 * RowBytes;
        after_the_last_row += whole ? 1 : 0;
        edge += whole ? 0 : 10;
    }
    EXPECT_GT(after_the_last_row, 0) << "no signal came after the last row: the moments are too early";
    RecordProperty("delivered_after_the_last_row", after_the_last_row);
}

TEST_F(Concurrent, SignalsIgnoredAtStartStayIgnored)
{
    REQUIRE_STRACE();
    options.ignored_signals = {SIGINT, SIGTERM, SIGHUP};
    ChildProcess run = StartSlowed({BrieflyBetweenRows});
    const pid_t program = Program(run);
    ASSERT_NE(program, 0);
    WaitForRowsBefore(program);
    for (const int signal : options.ignored_signals)
        ASSERT_EQ(kill(program, signal), 0);
    const RunResult result = run.Wait();
    ExpectCompleteRun(result, HistoryBytes());
}

// The start-up's calls that read the action of a signal the run was started
// with ignored, each slowed in turn while those signals keep coming: none of
// them is ever caught, not even in the instant after its old action is read.
TEST_F(Concurrent, SignalsIgnoredAtStartAreNeverCaughtEvenForAnInstant)
{
    if (!Emulator.empty())
        GTEST_SKIP() << "an emulator keeps the signal actions of the program it runs to itself, so the program's own "
                        "calls cannot be slowed";
    REQUIRE_STRACE();
    options.ignored_signals = {SIGINT, SIGTERM, SIGHUP};
    const RunResult counted = Launch({"strace", "-o", "calls.txt", "-e", "trace=rt_sigaction", Exe});
    ExpectCompleteRun(counted, HistoryBytes());
    // The numbers of the calls that name one of them, counting from 1.
    std::vector<int> naming;
    std::ifstream listed(scratch / "calls.txt");
    int k = 0;
    for (std::string line; std::getline(listed, line);) {
        if (!line.starts_with("rt_sigaction("))
            continue;
        k++;
        for (const char* name : {"SIGINT,", "SIGTERM,", "SIGHUP,"})
            if (line.starts_with(std::string("rt_sigaction(") + name))
                naming.push_back(k);
    }
    ASSERT_EQ(naming.size(), options.ignored_signals.size()) << "each is read once, and never given a handler";

    for (const int call : naming) {
        SCOPED_TRACE("rt_sigaction call " + std::to_string(call));
        ChildProcess run({"strace", "-o", "/dev/null", "-e",
                          "inject=rt_sigaction:delay_exit=100000:when=" + std::to_string(call), Exe},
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
    REQUIRE_STRACE();
    std::string refused;
    const std::vector<std::string> unshare = Unshare({"--fork", "--pid"}, {"true"}, refused);
    if (unshare.empty())
        GTEST_SKIP() << "cannot make a PID namespace here: " << refused;

    // strace follows unshare into the namespace, from outside it.
    std::vector<std::string> traced = unshare;
    traced.push_back(Exe);
    std::vector<std::string> argv = Strace({BrieflyBetweenRows}, traced);
    argv.insert(argv.begin() + 1, "-f");
    ChildProcess run(argv, options);
    const pid_t program = Program(run);
    ASSERT_NE(program, 0);
    ASSERT_EQ(StatusField(program, "NSpid").substr(StatusField(program, "NSpid").find_last_of(" \t") + 1), "1")
        << "the program is not PID 1 of its namespace";
    WaitForRowsBefore(program);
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

// A reader that takes a few rows and goes: the run ends at once, with the
// broken pipe, however the reader takes them.
struct Reader : NamedCase {
    const char* reads;  // the shell's command, on FILE.txt
    std::size_t rows;   // the rows it takes before it goes
};

class FifoReader : public Concurrent, public testing::WithParamInterface<Reader> {};

// The writes after the reader's rows slowed, so that it leaves mid-run.
TEST_P(FifoReader, ThatLeavesMidRunEndsItWithABrokenPipe)
{
    REQUIRE_STRACE();
    for (int attempt = 0; attempt < 5; attempt++) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        fs::remove(History());
        ASSERT_EQ(mkfifo(History().c_str(), 0600), 0);
        options.timeout = 10s;
        ChildProcess run = StartSlowed({"write:delay_enter=100000:when=" + std::to_string(GetParam().rows + 1) + "+"});
        const RunResult reader = Launch({"sh", "-c", GetParam().reads});
        EXPECT_EQ(reader.exit_code, 0) << reader.err;
        const auto left = std::chrono::steady_clock::now();
        ExpectFailedRun(run.Wait(), WriteErrorLine("Broken pipe"));
        EXPECT_LT(std::chrono::steady_clock::now() - left, 1s);
    }
}

// Unslowed: the run may hand every row over before the reader goes, and end
// well, or end with the broken pipe; it never waits.
TEST_P(FifoReader, NeverHangsTheRun)
{
    for (int attempt = 0; attempt < 20; attempt++) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        fs::remove(History());
        ASSERT_EQ(mkfifo(History().c_str(), 0600), 0);
        options.timeout = 10s;
        ChildProcess run(Command(), options);
        const RunResult reader = Launch({"sh", "-c", GetParam().reads});
        EXPECT_EQ(reader.exit_code, 0) << reader.err;
        const auto left = std::chrono::steady_clock::now();
        const RunResult result = run.Wait();
        EXPECT_LT(std::chrono::steady_clock::now() - left, 1s);
        if (result.exit_code != 0)
            ExpectFailedRun(result, WriteErrorLine("Broken pipe"));
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, FifoReader,
                         testing::Values(Reader{{"OneRowByLine"}, "head -n 1 FILE.txt >/dev/null", 1},
                                         Reader{{"ThreeRowsByLine"}, "head -n 3 FILE.txt >/dev/null", 3},
                                         Reader{{"OneRowsBytes"}, "head -c 103 FILE.txt >/dev/null", 1},
                                         Reader{{"OneLineInTheShell"}, "read line <FILE.txt", 1}),
                         CaseName);

}  // namespace
