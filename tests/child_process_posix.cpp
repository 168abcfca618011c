#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string_view>

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it in no header

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Both ends of a pipe, closed when it goes; neither is left open across an
// exec.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe()
    {
        if (pipe(fd) != 0)
            Fail("pipe");
        for (const int end : fd)
            if (fcntl(end, F_SETFD, FD_CLOEXEC) != 0)
                Fail("fcntl");
    }
    ~Pipe()
    {
        for (const int end : fd)
            if (end >= 0)
                close(end);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void CloseEnd(int end)
    {
        close(fd[end]);
        fd[end] = -1;
    }
};

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void Child(const std::vector<char*>& argv, const std::vector<char*>& envp, const RunOptions& options,
                        int out, int err)
{
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(127);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
        _exit(127);
    if (options.file_size_limit != 0) {
        const rlimit limit{options.file_size_limit, options.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(127);
    }
    // The signals a program is sent start at their defaults, whatever this
    // process was started with (a background job ignores SIGINT), unless
    // the test asks for them ignored.
    for (const int sent : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGUSR1, SIGUSR2})
        if (signal(sent, SIG_DFL) == SIG_ERR)
            _exit(127);
    for (const int ignored : options.ignored_signals)
        if (signal(ignored, SIG_IGN) == SIG_ERR)
            _exit(127);
    environ = const_cast<char**>(envp.data());
    execvp(argv[0], argv.data());
    _exit(127);
}

// This process's environment with the given NAME=value entries set.
std::vector<char*> Environment(const std::vector<std::string>& added)
{
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; entry++) {
        const std::string_view name(*entry, std::strcspn(*entry, "="));
        const bool replaced = std::any_of(added.begin(), added.end(), [&](const std::string& set) {
            return set.starts_with(name) && set[name.size()] == '=';
        });
        if (!replaced)
            envp.push_back(*entry);
    }
    for (const auto& entry : added)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    return envp;
}

}  // namespace

struct ChildProcess::State {
    std::string program;
    std::chrono::steady_clock::time_point deadline;
    std::chrono::milliseconds timeout{};
    Pipe out;
    Pipe err;
    pid_t pid = -1;  // -1 once waited for
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const RunOptions& options)
    : state_(std::make_unique<State>())
{
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::vector<char*> envp = Environment(options.environment);

    state_->program = argv.at(0);
    state_->timeout = options.timeout;
    state_->deadline = std::chrono::steady_clock::now() + options.timeout;
    state_->pid = fork();
    if (state_->pid < 0)
        Fail("fork");
    if (state_->pid == 0)
        Child(args, envp, options, state_->out.fd[1], state_->err.fd[1]);
    state_->out.CloseEnd(1);
    state_->err.CloseEnd(1);
}

ChildProcess::~ChildProcess()
{
    if (state_->pid > 0) {
        kill(state_->pid, SIGKILL);
        while (waitpid(state_->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

void ChildProcess::Signal(int signal) const noexcept
{
    if (state_->pid > 0)
        (void)kill(state_->pid, signal);
}

RunResult ChildProcess::Wait()
{
    using std::chrono::steady_clock;
    const auto ran_out = [&] {
        kill(state_->pid, SIGKILL);
        throw std::runtime_error(state_->program + " ran for more than " + std::to_string(state_->timeout.count()) +
                                 " ms and was killed");
    };

    RunResult result;
    pollfd ends[2] = {{state_->out.fd[0], POLLIN, 0}, {state_->err.fd[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_ends = 2;
    while (open_ends > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(state_->deadline - steady_clock::now()).count();
        if (left <= 0)
            ran_out();
        const int ready = poll(ends, 2, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR)
            Fail("poll");
        for (int i = 0; ready > 0 && i < 2; i++) {
            if (ends[i].fd < 0 || ends[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = read(ends[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ends[i].fd = -1;
                open_ends--;
            }
        }
    }

    // Both pipes closed: the child has ended, or handed them on to a
    // program of its own that still runs.
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(state_->pid, &status, WNOHANG);
        if (done == state_->pid)
            break;
        if (done < 0 && errno != EINTR)
            Fail("waitpid");
        if (steady_clock::now() >= state_->deadline)
            ran_out();
        usleep(1000);
    }
    state_->pid = -1;
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options)
{
    return ChildProcess(argv, options).Wait();
}

bool FileSizeLimits()
{
    return true;
}

std::size_t PageSize()
{
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir.append("/") + program).c_str(), X_OK) == 0)
            return true;
    return false;
}
