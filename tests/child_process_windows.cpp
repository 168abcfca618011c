#include "child_process.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

namespace {

[[noreturn]] void Fail(const char* what)
{
    throw std::runtime_error(std::string(what) + " failed: Windows error " + std::to_string(GetLastError()));
}

// A handle, closed when it goes.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { Close(); }
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        std::swap(h_, other.h_);
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    [[nodiscard]] HANDLE get() const noexcept { return h_; }
    void Close() noexcept
    {
        if (h_ != nullptr)
            CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

std::wstring Wide(std::string_view text)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    if (size == 0 ||
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size) != size)
        Fail("MultiByteToWideChar");
    return wide;
}

// One argument as the C runtime's command-line parser reads it back: quoted
// where it holds a blank or a quote, with the backslashes before a quote, and
// before the closing one, doubled.
std::wstring Quoted(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(2 * backslashes, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::wstring_view Name(std::wstring_view entry)
{
    // Entries such as "=C:=C:\dir" keep their leading '=' in the name.
    return entry.substr(0, entry.find(L'=', 1));
}

bool SameName(std::wstring_view a, std::wstring_view b)
{
    return a.size() == b.size() && _wcsnicmp(a.data(), b.data(), a.size()) == 0;
}

// This process's environment with the given entries set, as the block
// CreateProcessW takes: NAME=value strings sorted by name, each ended by a
// NUL, and one more NUL after the last.
std::wstring EnvironmentBlock(const std::vector<std::string>& added)
{
    std::vector<std::wstring> entries;
    for (const auto& entry : added)
        entries.push_back(Wide(entry));
    if (wchar_t* inherited = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = inherited; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            const std::wstring_view name = Name(entry);
            if (std::none_of(entries.begin(), entries.end(),
                             [&](const std::wstring& e) { return SameName(Name(e), name); }))
                entries.emplace_back(entry);
        }
        FreeEnvironmentStringsW(inherited);
    }
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return _wcsicmp(std::wstring(Name(a)).c_str(), std::wstring(Name(b)).c_str()) < 0;
    });
    std::wstring block;
    for (const auto& entry : entries)
        block.append(entry).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// A pipe whose write end the child inherits and whose read end stays here.
struct Pipe {
    Handle read;
    Handle write;
    Pipe()
    {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE r = nullptr;
        HANDLE w = nullptr;
        if (CreatePipe(&r, &w, &inherit, 0) == 0)
            Fail("CreatePipe");
        read = Handle(r);
        write = Handle(w);
        if (SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0) == 0)
            Fail("SetHandleInformation");
    }
};

void Drain(HANDLE from, std::string& into)
{
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0)
        into.append(buffer, got);
}

}  // namespace

bool FileSizeLimits()
{
    return false;
}

std::size_t PageSize()
{
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return system.dwPageSize;
}

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options)
{
    if (options.file_size_limit != 0 || !options.ignored_signals.empty())
        throw std::logic_error("Windows has no file-size limit to set and no signals to ignore");

    std::wstring command;
    for (const auto& arg : argv)
        command.append(command.empty() ? L"" : L" ").append(Quoted(Wide(arg)));
    std::wstring environment = EnvironmentBlock(options.environment);
    const std::wstring cwd = options.cwd.wstring();

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const Handle null(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (null.get() == nullptr)
        Fail("CreateFileW(NUL)");
    Pipe out;
    Pipe err;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null.get();
    startup.hStdOutput = out.write.get();
    startup.hStdError = err.write.get();
    PROCESS_INFORMATION child{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                       environment.data(), cwd.empty() ? nullptr : cwd.c_str(), &startup, &child) == 0)
        Fail("CreateProcessW");
    const Handle process(child.hProcess);
    const Handle thread(child.hThread);
    // Only the child holds the write ends now, so the reads end with it.
    out.write.Close();
    err.write.Close();

    RunResult result;
    std::thread output([&] { Drain(out.read.get(), result.out); });
    std::thread errors([&] { Drain(err.read.get(), result.err); });
    const DWORD waited = WaitForSingleObject(process.get(), static_cast<DWORD>(options.timeout.count()));
    if (waited == WAIT_TIMEOUT)
        TerminateProcess(process.get(), 1);
    output.join();
    errors.join();
    if (waited == WAIT_TIMEOUT)
        throw std::runtime_error(argv.at(0) + " ran for more than " + std::to_string(options.timeout.count()) +
                                 " ms and was killed");

    DWORD status = 0;
    if (waited != WAIT_OBJECT_0 || GetExitCodeProcess(process.get(), &status) == 0)
        Fail("waiting for the child");
    result.exit_code = static_cast<int>(status);
    return result;
}

bool OnPath(const std::string& program)
{
    wchar_t found[MAX_PATH];
    return SearchPathW(nullptr, Wide(program).c_str(), L".exe", MAX_PATH, found, nullptr) != 0;
}
