// Runs a program as a child process and collects what it did. One interface,
// with an implementation for POSIX systems and a smaller one for Windows.
#ifndef BISTABIL_TESTS_CHILD_PROCESS_H
#define BISTABIL_TESTS_CHILD_PROCESS_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct RunResult {
    int exit_code = -1;  // -1 where the child ended on a signal
    int signal = 0;      // the signal that ended it, or 0
    std::string out;     // what it printed on standard output
    std::string err;     // what it printed on standard error
};

struct RunOptions {
    std::filesystem::path cwd;             // the child's current folder
    std::vector<std::string> environment;  // NAME=value entries set in the child's environment
    // How long the child may run. Past it, it is killed, and waiting for it
    // throws std::runtime_error naming the program.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
#ifndef _WIN32
    // The largest file the child may write, in bytes, with SIGXFSZ at its
    // default in the child; 0 for the limit the tests run under.
    std::uintmax_t file_size_limit = 0;
    // Signals the child starts with ignored, as nohup leaves them.
    std::vector<int> ignored_signals;
#endif
};

// Runs argv[0] (looked up on PATH where it names no folder) with standard
// input from the null device and waits for it. Throws std::runtime_error if
// it cannot be started at all, or runs past its timeout.
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options);

// Whether a program of that name is on PATH.
bool OnPath(const std::string& program);

#ifndef _WIN32
// A program started and not waited for yet, so that a test can act on it,
// or on its files, while it runs. A child still running when this goes is
// killed.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const RunOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The process started, until it has been waited for.
    [[nodiscard]] int pid() const noexcept;
    // Sends it a signal, where it has not been waited for yet.
    void Signal(int signal) const noexcept;
    // Waits for it, as RunProgram does.
    RunResult Wait();

private:
    struct State;
    std::unique_ptr<State> state_;
};
#endif

#endif
