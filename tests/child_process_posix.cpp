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

// The file a program name runs: itself where it names a folder, else the
// first executable of that name on PATH, or "" where there is none.
std::string Resolve(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string file; std::getline(dirs, file, ':');) {
        if (file.empty())
            continue;
        file.append("/").append(program);
        if (access(file.c_str(), X_OK) == 0)
            return file;
    }
    return {};
}

// What the child needs, all made before the fork, so that the child itself
// makes only async-signal-safe calls.
struct Start {
    std::string path;           // the file to execute
    std::vector<char*> argv;    // null-terminated
    std::vector<char*> envp;    // null-terminated
    const char* cwd = nullptr;  // or nullptr to stay
    std::vector<int> ignored;   // signals to start ignored
    int in = -1, out = -1, err = -1;
};

[[noreturn]] void Child(const Start& start)
{
    if (dup2(start.in, 0) < 0 || dup2(start.out, 1) < 0 || dup2(start.err, 2) < 0)
        _exit(127);
        // Every other descriptor is closed on exec already; this makes sure of
        // the ones this process's other code may have left open.
#ifdef __linux__
    (void)close_range(3, ~0U, 0);
#else
    for (int fd = 3, last = static_cast<int>(sysconf(_SC_OPEN_MAX)); fd < last; fd++)
        (void)close(fd);
#endif
    if (start.cwd != nullptr && chdir(start.cwd) != 0)
        _exit(127);
    // The signals a program is sent start at their defaults and unblocked,
    // whatever this process was started with (a background job ignores
    // SIGINT), unless the test asks for them ignored.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; signal++)
        (void)sigaction(signal, &action, nullptr);
    action.sa_handler = SIG_IGN;
    for (const int signal : start.ignored)
        if (sigaction(signal, &action, nullptr) != 0)
            _exit(127);
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
        _exit(127);
    execve(start.path.c_str(), start.argv.data(), start.envp.data());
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

// The null device, for the child's standard input; closed on exec.
struct NullDevice {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    NullDevice()
    {
        if (fd < 0)
            Fail("/dev/null");
    }
    ~NullDevice() { close(fd); }
    NullDevice(const NullDevice&) = delete;
    NullDevice& operator=(const NullDevice&) = delete;
};

// A file-size limit for the children forked while it lives: this process's
// soft limit, put back when it goes. Only a soft limit, so that it can be
// put back; the child inherits it. It is set here rather than in the child,
// where setrlimit is not a call that is safe after fork.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uintmax_t bytes)
    {
        if (bytes == 0)
            return;
        if (getrlimit(RLIMIT_FSIZE, &saved_) != 0)
            Fail("getrlimit");
        const rlimit limit{bytes, saved_.rlim_max};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            Fail("setrlimit");
        set_ = true;
    }
    ~FileSizeLimit()
    {
        if (set_)
            (void)setrlimit(RLIMIT_FSIZE, &saved_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    bool set_ = false;
};

}  // namespace

struct ChildProcess::State {
    std::string program;
    std::chrono::steady_clock::time_point deadline;
    std::chrono::milliseconds timeout{};
    Pipe out;
    Pipe err;
    pid_t pid = -1;  // -1 once waited for
};

// The tests run on one thread, so the fork copies no lock that another
// thread holds; the child needs none of them anyway.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const RunOptions& options)
    : state_(std::make_unique<State>())
{
    Start start;
    start.path = Resolve(argv.at(0));
    if (start.path.empty())
        start.path = argv[0];
    for (const auto& arg : argv)
        start.argv.push_back(const_cast<char*>(arg.c_str()));
    start.argv.push_back(nullptr);
    start.envp = Environment(options.environment);
    if (!options.cwd.empty())
        start.cwd = options.cwd.c_str();
    start.ignored = options.ignored_signals;
    const NullDevice null;
    start.in = null.fd;
    start.out = state_->out.fd[1];
    start.err = state_->err.fd[1];

    state_->program = argv[0];
    state_->timeout = options.timeout;
    state_->deadline = std::chrono::steady_clock::now() + options.timeout;
    {
        const FileSizeLimit limit(options.file_size_limit);
        state_->pid = fork();
        if (state_->pid == 0)
            Child(start);
    }
    if (state_->pid < 0)
        Fail("fork");
    state_->out.CloseEnd(1);
    state_->err.CloseEnd(1);
}

int ChildProcess::pid() const noexcept
{
    return state_->pid;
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

bool OnPath(const std::string& program)
{
    return program.find('/') == std::string::npos && !Resolve(program).empty();
}
