// The real program, run as a user runs it, in a scratch folder of its own.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cases.h"
#include "history.h"
#include "run_support.h"

namespace {

namespace fs = std::filesystem;

class RunTest : public ScratchRun {
protected:
    [[nodiscard]] RunResult Bistabil(const std::vector<std::string>& args = {}) const { return Launch(Command(args)); }
};

TEST_F(RunTest, EmptiesTheFileThenWritesOneHundredGenerations)
{
    std::ofstream(History()) << std::string(20000, 'x');

    const std::time_t before = std::time(nullptr);
    const RunResult run = Bistabil();
    const std::time_t after = std::time(nullptr);

    const std::vector<Ring> rows = ExpectCompleteRun(run, ReadFile(History()));

    // The first row is generation 1 of the ring rand() gave for the second
    // the program was seeded in.
    ASSERT_FALSE(rows.empty());
    bool seeded = false;
    for (std::time_t second = before; second <= after; second++)
        seeded = seeded || rows.front() == MajorityStep(DrawRing(static_cast<unsigned>(second)));
    EXPECT_TRUE(seeded) << "no second between launch and exit gives the first row";
}

TEST_F(RunTest, RunsInTheSameSecondWriteTheSameFileWhateverTheArgumentsOrEnvironment)
{
    for (int attempt = 0; attempt < 5; attempt++) {
        options.environment.clear();
        const std::time_t before = std::time(nullptr);
        const RunResult plain = Bistabil();
        const std::string first = ReadFile(History());
        options.environment = {"TZ=Pacific/Kiritimati", "LC_ALL=de_DE.UTF-8", "FILE=other.txt", "N=7"};
        const RunResult with_args = Bistabil({"-t", "5", "--help", "other.txt", "two words"});
        const std::string second = ReadFile(History());
        if (std::time(nullptr) != before)
            continue;  // the clock ticked between them; the seeds differ

        ExpectCompleteRun(plain, first);
        ExpectCompleteRun(with_args, second);
        EXPECT_EQ(first, second);
        EXPECT_FALSE(fs::exists(scratch / "other.txt"));
        return;
    }
    FAIL() << "could not fit two runs into one second";
}

struct InTheWay : NamedCase {
    void (*make)(const fs::path& file);
    const char* reason;
    const char* needs;  // a file the case needs, or nullptr
};

class FileInTheWay : public RunTest, public testing::WithParamInterface<InTheWay> {};

TEST_P(FileInTheWay, IsReportedOnOneLineWithStatusOne)
{
    if (GetParam().needs != nullptr && !fs::exists(GetParam().needs))
        GTEST_SKIP() << "this system has no " << GetParam().needs;
    GetParam().make(History());
    ExpectFailedRun(Bistabil(), WriteErrorLine(GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(Faults, FileInTheWay,
                         testing::Values(InTheWay{{"Folder"},
                                                  [](const fs::path& file) { fs::create_directory(file); },
                                                  FolderReason,
                                                  nullptr},
                                         InTheWay{{"FullDevice"},
                                                  [](const fs::path& file) { fs::create_symlink("/dev/full", file); },
                                                  "No space left on device",
                                                  "/dev/full"}),
                         CaseName);

TEST_F(RunTest, ALinkToTheNullDeviceTakesEveryRow)
{
    if (!fs::exists("/dev/null"))
        GTEST_SKIP() << "this system has no /dev/null";
    fs::create_symlink("/dev/null", History());
    const RunResult run = Bistabil();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
}

#ifndef _WIN32
// A limit on the size of the files the program may write, set in the child
// before it starts, with SIGXFSZ at its default there: the program has to
// ignore that signal itself to report the failure.
struct SizeLimit : NamedCase {
    std::uintmax_t kib;
    std::size_t rows;  // the whole rows that fit under it
};

class FileSizeLimit : public RunTest, public testing::WithParamInterface<SizeLimit> {};

TEST_P(FileSizeLimit, StopsTheRunWithWholeRowsOnly)
{
    options.file_size_limit = GetParam().kib * 1024;
    ExpectFailedRun(Bistabil(), WriteErrorLine("File too large"));
    ExpectWholeRows(HistoryBytes(), GetParam().rows);
}

// No limit is a multiple of a row, so the system takes part of the last
// row each time before refusing the rest.
INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimit,
                         testing::Values(SizeLimit{{"1KiB"}, 1, 9}, SizeLimit{{"4KiB"}, 4, 39},
                                         SizeLimit{{"7KiB"}, 7, 69}),
                         CaseName);

// A real full file system: a small tmpfs, mounted in a mount namespace of
// the test's own so that nobody else sees it, and gone with it.
TEST_F(RunTest, AFullFileSystemLeavesWholeRowsOnly)
{
    if (!OnPath("unshare"))
        GTEST_SKIP() << "unshare is not installed";
    fs::create_directory(scratch / "disk");
    // A tmpfs holds whole pages: two of them, and no row fits the end.
    const auto size = 2 * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    ASSERT_NE(size % RowBytes, 0U) << "the last row must not fit";
    // Mounts `size` bytes on disk/, runs the command given there and copies
    // what it wrote out before the namespace, and the tmpfs with it, is gone.
    const std::string script = "mount -t tmpfs -o size=" + std::to_string(size) +
                               " bistabil-test disk || exit 90; cd disk || exit 90; [ $# -eq 0 ] && exit 0; "
                               "\"$@\"; status=$?; cp FILE.txt ../FILE.txt; exit $status";
    std::string refused;
    std::vector<std::string> unshare =
        Unshare({"--mount", "--propagation", "private"}, {"sh", "-c", script, "sh"}, refused);
    if (unshare.empty())
        GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here: " << refused;

    unshare.insert(unshare.end(), {"sh", "-c", script, "sh"});
    const std::vector<std::string> bistabil = Command();
    unshare.insert(unshare.end(), bistabil.begin(), bistabil.end());
    ExpectFailedRun(Launch(unshare), WriteErrorLine("No space left on device"));
    ExpectWholeRows(HistoryBytes(), size / RowBytes);
}

// The new file's mode: what the umask leaves of 0666.
TEST_F(RunTest, MakesTheFileWithTheModeTheUmaskLeaves)
{
    std::vector<std::string> argv = {"sh", "-c", "umask 007 && exec \"$@\"", "sh"};
    const std::vector<std::string> bistabil = Command();
    argv.insert(argv.end(), bistabil.begin(), bistabil.end());
    const RunResult run = Launch(argv);
    ExpectCompleteRun(run, HistoryBytes());
    EXPECT_EQ(fs::status(History()).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
}
#endif

// The program again, with an allocation that fails on request: the one
// this build made, or the one BISTABIL_FAILING_NEW_UNDER_TEST names (one
// built for the program's processor), run through the emulator as the
// program is.
std::vector<std::string> FailingNew()
{
    const std::string other = EnvironmentValue("BISTABIL_FAILING_NEW_UNDER_TEST");
    if (other.empty())
        return {BISTABIL_FAILING_NEW_EXE};
    std::vector<std::string> argv = Emulator;
    argv.push_back(other);
    return argv;
}

// Whatever allocation fails, the run says so and leaves whole rows.
TEST_F(RunTest, ExhaustedMemoryIsReportedAndLeavesWholeRows)
{
#ifdef BISTABIL_SANITIZE
    GTEST_SKIP() << "the sanitizers supply their own operator new";
#endif
    // Each run fails one allocation further on, until a run meets none.
    for (int allocation = 1;; allocation++) {
        ASSERT_LT(allocation, 1000) << "the runs never finished";
        SCOPED_TRACE("allocation " + std::to_string(allocation));
        options.environment = {"FAIL_ALLOCATION=" + std::to_string(allocation)};
        const RunResult run = Launch(FailingNew());
        const std::string bytes = HistoryBytes();
        if (run.exit_code == 0) {
            ExpectCompleteRun(run, bytes);
            return;
        }
        ExpectFailedRun(run, "bistabil: out of memory" + std::string(NativeLineEnd));
        EXPECT_NO_THROW(CheckSteps(ParseHistory(bytes)));
    }
}

}  // namespace
