/*
 * Settles which program the tests run, builds the command lines that launch it, plainly or under
 * unshare or strace, and judges what a run printed and wrote. The program's path and the
 * emulator's words are read from the environment once, during static initialization, and Command
 * joins them with a test's arguments. The strace and unshare helpers probe with a harmless command
 * first, so a test can tell a system that refuses the tool from a program that fails. The Expect
 * functions record failures without stopping the test.
 */
#include "run_support.h"

#include <cstdlib>
#include <exception>
#include <sstream>

std::string EnvironmentValue(const char* name)
{
#ifdef _MSC_VER  // where std::getenv is deprecated
    char* value = nullptr;
    std::size_t size = 0;
    if (_dupenv_s(&value, &size, name) != 0 || value == nullptr)
        return {};
    // The buffer belongs to the caller, so it is copied before it is freed.
    std::string copy(value);
    std::free(value);
    return copy;
#else
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
#endif
}

// A variable that is set but empty counts as unset and leaves the built-in path in force.
const std::string Exe = [] {
    const std::string other = EnvironmentValue("BISTABIL_UNDER_TEST");
    return !other.empty() ? other : std::string(BISTABIL_EXE);
}();

// Splits at whitespace with no quoting, so "emu -L /lib" gives three words and a path holding a
// space would be broken up.
const std::vector<std::string> Emulator = [] {
    std::vector<std::string> words;
    std::istringstream line(EnvironmentValue("BISTABIL_EMULATOR"));
    for (std::string word; line >> word;)
        words.push_back(word);
    return words;
}();

std::vector<std::string> Command(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = Emulator;
    argv.push_back(Exe);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::string WriteErrorLine(const std::string& reason)
{
    return "bistabil: cannot write FILE.txt: " + reason + std::string(NativeLineEnd);
}

std::string ChangedFileLine()
{
    return "bistabil: FILE.txt was changed by another program during the run" + std::string(NativeLineEnd);
}

std::string ScratchRun::HistoryBytes() const
{
    return std::filesystem::exists(History()) ? ReadFile(History()) : std::string();
}

// Returns why strace cannot be used, or an empty string on success. Success replaces the whole of
// options.environment, so a test adds its own entries afterwards.
std::string ScratchRun::PrepareForStrace()
{
    if (!OnPath("strace"))
        return "strace is not installed";
    const RunResult probe = Launch({"strace", "-o", "/dev/null", "true"});
    if (probe.exit_code != 0)
        return "strace cannot trace here: " + probe.err;
    // A sanitized build's leak check cannot run under a tracer; the runs
    // without strace still have it.
    options.environment = {"ASAN_OPTIONS=" + EnvironmentValue("ASAN_OPTIONS") + ":detect_leaks=0"};
    return {};
}

// Tries with the caller's own rights, then with --map-root-user. The result leaves out the probe,
// so the caller appends its command; it is empty if both tries fail. Errors add up in refused,
// which may hold text even on success.
std::vector<std::string> ScratchRun::Unshare(const std::vector<std::string>& unshare_options,
                                             const std::vector<std::string>& probe, std::string& refused) const
{
    for (const bool as_root : {true, false}) {
        std::vector<std::string> unshare = {"unshare"};
        if (!as_root)
            unshare.emplace_back("--map-root-user");
        unshare.insert(unshare.end(), unshare_options.begin(), unshare_options.end());
        std::vector<std::string> tried = unshare;
        tried.insert(tried.end(), probe.begin(), probe.end());
        const RunResult run = Launch(tried);
        if (run.exit_code == 0)
            return unshare;
        refused += run.err;
    }
    return {};
}

std::vector<std::string> ScratchRun::Strace(const std::vector<std::string>& injections,
                                            const std::vector<std::string>& command) const
{
    // strace matches a path as the call names it and a descriptor by the
    // path it resolves to, so a file that does not exist yet is named both
    // ways.
    std::vector<std::string> argv = {"strace", "-o", "/dev/null", "-P",
                                     (std::filesystem::canonical(scratch.path()) / "FILE.txt").string()};
    if (!std::filesystem::exists(History()))
        argv.insert(argv.end(), {"-P", "FILE.txt"});
    // For example, "write:error=ENOSPC" becomes -e inject=write:error=ENOSPC.
    for (const auto& injection : injections)
        argv.insert(argv.end(), {"-e", "inject=" + injection});
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

std::vector<Ring> ExpectWholeRows(const std::string& bytes, std::size_t rows)
{
    // Declared outside the try so that rows already parsed are still returned when CheckSteps
    // throws; if ParseHistory throws, the result is empty.
    std::vector<Ring> read;
    try {
        read = ParseHistory(bytes);
        EXPECT_EQ(read.size(), rows);
        CheckSteps(read);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    return read;
}

std::vector<Ring> ExpectCompleteRun(const RunResult& run, const std::string& bytes)
{
    EXPECT_EQ(run.signal, 0) << "killed by a signal";
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    return ExpectWholeRows(bytes, 100);
}

void ExpectFailedRun(const RunResult& run, const std::string& line)
{
    EXPECT_EQ(run.signal, 0) << "killed by a signal";
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, line);
}
