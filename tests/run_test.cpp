// The real program, run as a user runs it, in a scratch folder of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "history.h"
#include "run_support.h"

namespace {

namespace fs = std::filesystem;

class RunTest : public ScratchRun {
protected:
    [[nodiscard]] RunResult Bistabil(std::vector<std::string> args = {}) const
    {
        args.insert(args.begin(), BISTABIL_EXE);
        return Launch(args);
    }
};

TEST_F(RunTest, EmptiesTheFileThenWritesOneHundredGenerations)
{
    std::ofstream(History()) << std::string(20000, 'x');

    const std::time_t before = std::time(nullptr);
    const RunResult run = Bistabil();
    const std::time_t after = std::time(nullptr);

    const std::string bytes = ReadFile(History());
    const std::vector<Ring> rows = ExpectCompleteRun(run, bytes);
    EXPECT_TRUE(bytes.ends_with("\n "));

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
        environment.clear();
        const std::time_t before = std::time(nullptr);
        const RunResult plain = Bistabil();
        const std::string first = ReadFile(History());
        environment = {"TZ=Pacific/Kiritimati", "LC_ALL=de_DE.UTF-8", "FILE=other.txt", "N=7"};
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

struct InTheWay {
    const char* name;
    void (*make)(const fs::path& file);
    const char* reason;
};

void PrintTo(const InTheWay& fault, std::ostream* os)
{
    *os << fault.name;
}

class FileInTheWay : public RunTest, public testing::WithParamInterface<InTheWay> {};

TEST_P(FileInTheWay, IsReportedOnOneLineWithStatusOne)
{
    GetParam().make(History());
    const RunResult run = Bistabil();
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, WriteErrorStart + GetParam().reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FileInTheWay,
    testing::Values(InTheWay{"Folder", [](const fs::path& file) { fs::create_directory(file); }, "Is a directory"},
                    InTheWay{"FullDevice", [](const fs::path& file) { fs::create_symlink("/dev/full", file); },
                             "No space left on device"}),
    [](const testing::TestParamInfo<InTheWay>& info) { return std::string(info.param.name); });

// A failure injected into one system call on FILE.txt part-way through a run.
struct Injected {
    const char* name;
    const char* inject;  // strace's inject= expression
    std::size_t rows;    // the whole rows the file must hold afterwards
    const char* reason;
};

void PrintTo(const Injected& fault, std::ostream* os)
{
    *os << fault.inject;
}

class InjectedFault : public RunTest, public testing::WithParamInterface<Injected> {
protected:
    void SetUp() override
    {
        if (!OnPath("strace"))
            GTEST_SKIP() << "strace is not installed: faults cannot be injected";
        const RunResult probe = Launch({"strace", "-o", "/dev/null", "true"});
        if (probe.exit_code != 0)
            GTEST_SKIP() << "strace cannot trace here: " << probe.err;
        // A sanitized build's leak check cannot run under a tracer; the
        // runs without strace still have it.
        const char* asan = std::getenv("ASAN_OPTIONS");
        environment = {std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0"};
    }
};

TEST_P(InjectedFault, StopsTheRunWithTheRowsBeforeIt)
{
    // strace matches a path as the call names it and a descriptor by the
    // path it resolves to, so the file is named both ways.
    const RunResult run =
        Launch({"strace", "-o", "/dev/null", "-P", "FILE.txt", "-P", fs::canonical(scratch.path()) / "FILE.txt", "-e",
                std::string("inject=") + GetParam().inject, BISTABIL_EXE});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, WriteErrorStart + GetParam().reason + "\n");

    const std::vector<Ring> rows = ParseHistory(HistoryBytes());
    EXPECT_EQ(rows.size(), GetParam().rows);
    EXPECT_NO_THROW(CheckSteps(rows));
}

// The truncation is the first open and the first close of FILE.txt; row k
// is its (k+1)-th open, k-th write and (k+1)-th close.
INSTANTIATE_TEST_SUITE_P(
    Faults, InjectedFault,
    testing::Values(Injected{"TruncationRefused", "openat:error=EACCES:when=1", 0, "Permission denied"},
                    Injected{"FirstRowFullDisk", "write:error=ENOSPC:when=1", 0, "No space left on device"},
                    Injected{"Row37IoError", "write:error=EIO:when=37", 36, "Input/output error"},
                    Injected{"Row4OpenRefused", "openat:error=EACCES:when=5", 3, "Permission denied"},
                    Injected{"Row100FullDisk", "write:error=ENOSPC:when=100", 99, "No space left on device"},
                    // The system took row 10 before its close failed.
                    Injected{"Row10CloseFails", "close:error=EIO:when=11", 10, "Input/output error"}),
    [](const testing::TestParamInfo<Injected>& info) { return std::string(info.param.name); });

TEST_F(RunTest, ExhaustedMemoryIsReportedOnOneLineWithStatusOne)
{
#ifdef BISTABIL_SANITIZE
    GTEST_SKIP() << "the sanitizers supply their own operator new";
#endif
    // Each run fails one allocation further on, until a run meets none.
    std::size_t rows_before = 0;
    for (int allocation = 1;; allocation++) {
        ASSERT_LT(allocation, 1000) << "the runs never finished";
        SCOPED_TRACE("allocation " + std::to_string(allocation));
        environment = {"FAIL_ALLOCATION=" + std::to_string(allocation)};
        const RunResult run = Launch({BISTABIL_FAILING_NEW_EXE});
        const std::string bytes = HistoryBytes();
        if (run.exit_code == 0) {
            ExpectCompleteRun(run, bytes);
            EXPECT_EQ(rows_before, 99U) << "the last allocation is the last row's";
            return;
        }
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "");
        ASSERT_EQ(run.err, "bistabil: out of memory\n");
        const std::vector<Ring> rows = ParseHistory(bytes);
        EXPECT_NO_THROW(CheckSteps(rows));
        EXPECT_GE(rows.size(), rows_before) << "a later failure left fewer rows";
        rows_before = rows.size();
    }
}

}  // namespace
