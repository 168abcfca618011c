// What the tests that run a real build of the program share: a scratch
// folder to run it in, and the checks of a run's status, messages and
// history file.
#ifndef BISTABIL_TESTS_RUN_SUPPORT_H
#define BISTABIL_TESTS_RUN_SUPPORT_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "history.h"
#include "scratch.h"

// The value of an environment variable, or "" where it is not set.
std::string EnvironmentValue(const char* name);

// The program the whole-run tests run: the one this build made, or the one
// that the environment variable BISTABIL_UNDER_TEST names (a packaged copy,
// or a build for another processor), where it is set.
extern const std::string Exe;

// The command that runs a program built for another processor here, word by
// word, as the environment variable BISTABIL_EMULATOR names it (qemu-aarch64
// and its options, say); empty where it is not set.
extern const std::vector<std::string> Emulator;

// The command line that runs Exe with the given arguments: the emulator's
// words, where there is one, then the program and its arguments.
std::vector<std::string> Command(const std::vector<std::string>& args = {});

// The line the program prints when FILE.txt cannot be written, for a reason.
std::string WriteErrorLine(const std::string& reason);
// The line it prints when another program changed FILE.txt during the run.
std::string ChangedFileLine();

class ScratchRun : public testing::Test {
protected:
    ScratchDir scratch;
    RunOptions options;  // how Launch runs a program: in the scratch folder, at first

    ScratchRun() { options.cwd = scratch.path(); }

    [[nodiscard]] RunResult Launch(const std::vector<std::string>& argv) const { return RunProgram(argv, options); }
    [[nodiscard]] std::filesystem::path History() const { return scratch / "FILE.txt"; }
    // FILE.txt's bytes, or nothing where the run left no such file.
    [[nodiscard]] std::string HistoryBytes() const;
    // Why strace cannot trace a program here, or "" where it can; then the
    // options are set for runs under it.
    [[nodiscard]] std::string PrepareForStrace();
    // The unshare command, with the given options, that works here: as
    // root the options alone, for anyone else with a user namespace mapped
    // to root as well, where the system allows one; each is tried with the
    // probe command after it. Empty where neither works, and why in
    // `refused`.
    [[nodiscard]] std::vector<std::string> Unshare(const std::vector<std::string>& unshare_options,
                                                   const std::vector<std::string>& probe, std::string& refused) const;
    // strace, its output thrown away, with each of the inject= expressions
    // in force on the calls on FILE.txt, tracing the command given: the
    // program under test, unless another is named.
    [[nodiscard]] std::vector<std::string> Strace(const std::vector<std::string>& injections,
                                                  const std::vector<std::string>& command = Command()) const;
};

// A history of exactly `rows` whole rows, each in the file's layout and one
// majority step of the row before it, as a run leaves it when it stops at a
// failed row. Returns the rows it could read.
std::vector<Ring> ExpectWholeRows(const std::string& bytes, std::size_t rows);

// A finished run: status 0, nothing printed, and a history of 100 whole rows.
std::vector<Ring> ExpectCompleteRun(const RunResult& run, const std::string& bytes);

// A failed run: status 1, nothing on standard output, and on standard error
// the one line given.
void ExpectFailedRun(const RunResult& run, const std::string& line);

#endif
