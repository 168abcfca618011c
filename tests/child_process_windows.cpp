// The launcher for the Windows suites, which run under wine only a few
// whole runs: one child at a time, its output caught in files and read once
// it has ended.
#include "child_process.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <stdexcept>
#include <utility>

#include "history.h"
#include "scratch.h"

namespace {

// Call it straight after the call that failed: the error code is kept per thread, and a later
// Windows call may overwrite it.
[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + " failed: Windows error " + std::to_string(GetLastError()));
}

// A handle, closed when it goes.
class Handle {
public:
    // Windows calls report failure as either INVALID_HANDLE_VALUE or null; both are held as null,
    // so the destructor has one value to test.
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle()
    {
        if (h_ != nullptr)
            CloseHandle(h_);
    }
    // A copy would close the same handle twice.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    [[nodiscard]] HANDLE get() const noexcept { return h_; }

private:
    HANDLE h_;
};

// A file the child inherits as its standard input, output or error.
HANDLE Inherited(const std::string& path, DWORD access, DWORD creation)
{
    // TRUE makes the handle inheritable; without it the child would be given handle values that
    // mean nothing in its own process.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE file = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, creation,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        Fail("CreateFileA(" + path + ")");
    return file;
}

// One argument as the C runtime's parser reads it back. The suites pass no
// quotes, and no backslash before a blank.
std::string Quoted(const std::string& arg)
{
    if (arg.find('"') != std::string::npos)
        throw std::logic_error("an argument with a quote: " + arg);
    // An empty argument becomes a pair of quotes, as it would otherwise vanish from the command
    // line.
    return arg.empty() || arg.find_first_of(" \t") != std::string::npos ? '"' + arg + '"' : arg;
}

// Environment entries set in this process, which the child inherits, and
// put back as they were when it goes.
class EnvironmentSet {
public:
    explicit EnvironmentSet(const std::vector<std::string>& entries)
    {
        for (const auto& entry : entries) {
            // An entry must hold an =, since the value is taken from one place past the name.
            const std::string name = entry.substr(0, entry.find('='));
            // Without a buffer, this returns the size needed with the terminator, or 0 where the
            // variable is not set.
            const DWORD size = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
            std::optional<std::string> old;
            if (size > 0) {
                old.emplace(size, '\0');
                // The second call returns the length without the terminator: for abc, size is 4
                // and the string is cut to 3.
                old->resize(GetEnvironmentVariableA(name.c_str(), old->data(), size));
            }
            saved_.emplace_back(name, std::move(old));
            SetEnvironmentVariableA(name.c_str(), entry.c_str() + name.size() + 1);
        }
    }
    ~EnvironmentSet()
    {
        // A null value removes the variable, which puts back one that was not set before.
        for (const auto& [name, old] : saved_)
            SetEnvironmentVariableA(name.c_str(), old ? old->c_str() : nullptr);
    }
    EnvironmentSet(const EnvironmentSet&) = delete;
    EnvironmentSet& operator=(const EnvironmentSet&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

// Output goes to files rather than pipes, so a child that prints a lot never blocks on a reader.
// No signal is reported here: result.signal stays 0.
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options)
{
    std::string command;
    for (const auto& arg : argv)
        command.append(command.empty() ? "" : " ").append(Quoted(arg));
    // Declared outside the block below, so the folder outlives the handles and is still there when
    // the files are read.
    const ScratchDir caught;
    const std::string out = (caught / "out").string();
    const std::string err = (caught / "err").string();
    RunResult result;
    {
        const Handle null(Inherited("NUL", GENERIC_READ, OPEN_EXISTING));
        const Handle out_file(Inherited(out, GENERIC_WRITE, CREATE_ALWAYS));
        const Handle err_file(Inherited(err, GENERIC_WRITE, CREATE_ALWAYS));
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = null.get();
        startup.hStdOutput = out_file.get();
        startup.hStdError = err_file.get();
        PROCESS_INFORMATION child{};
        const std::string cwd = options.cwd.string();
        {
            // Needed only while the process is created: the child gets its own copy of the
            // environment then, and this process's is put back at once.
            const EnvironmentSet environment(options.environment);
            // With no application name given, the program is the first word of the command and is
            // searched for on PATH. The null environment means this process's own, with the
            // entries just set.
            if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                               cwd.empty() ? nullptr : cwd.c_str(), &startup, &child) == 0)
                Fail("CreateProcessA(" + command + ")");
        }
        const Handle process(child.hProcess);
        const Handle thread(child.hThread);
        // The timeout is passed in milliseconds, 60000 for the default of 60 seconds.
        const DWORD waited = WaitForSingleObject(process.get(), static_cast<DWORD>(options.timeout.count()));
        if (waited == WAIT_TIMEOUT) {
            TerminateProcess(process.get(), 1);
            throw std::runtime_error(argv.at(0) + " ran for more than " + std::to_string(options.timeout.count()) +
                                     " ms and was killed");
        }
        DWORD status = 0;
        // The exit code is read only after the wait has succeeded, as a process still running
        // reports STILL_ACTIVE instead.
        if (waited != WAIT_OBJECT_0 || GetExitCodeProcess(process.get(), &status) == 0)
            Fail("waiting for " + argv.at(0));
        // Status codes with the top bit set turn negative: STATUS_CONTROL_C_EXIT, 0xC000013A,
        // becomes -1073741510.
        result.exit_code = static_cast<int>(status);
    }
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
}

bool OnPath(const std::string& program)
{
    char found[MAX_PATH];
    // The result is 0 only where nothing is found; a path too long for the buffer gives the size
    // needed, which still counts as found. The .exe is added only to a name without an extension.
    return SearchPathA(nullptr, program.c_str(), ".exe", MAX_PATH, found, nullptr) != 0;
}
