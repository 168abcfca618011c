#include "scripted_file_calls.h"

#include <array>
#include <cerrno>
#include <set>
#include <string_view>
#include <utility>

#include "file_calls.h"
#include "signals.h"

// The platform's own calls, built a second time for this stand-in under
// this name (tests/CMakeLists.txt), to pass the calls on to.
namespace system_file_calls {
int OpenToEmpty(const char* FILE) noexcept;
int OpenToAppend(const char* FILE) noexcept;
int LookBriefly(int fd, FileStatus& status) noexcept;
int Look(int fd, FileStatus& status) noexcept;
int LookAtName(const char* FILE, FileStatus& status) noexcept;
int KeepsFileNumbers(int fd, bool& keeps) noexcept;
long WriteSome(int fd, std::string_view bytes) noexcept;
int Cut(int fd, std::int64_t size) noexcept;
int Close(int fd) noexcept;
#ifdef _WIN32
int WriteErrno(unsigned long error) noexcept;
#endif
}  // namespace system_file_calls

namespace {

struct State {
    std::vector<Scripted> script;
    std::vector<bool> spent;  // each entry is for one call
    std::array<int, 9> counts{};
    std::vector<Call> made;
    int noted = 0;
    const char* file = nullptr;  // the name the last open was given
    std::set<int> open;          // the descriptors the opens returned, until closed
    // What a brief look that the system could not answer was to alter in
    // the file's identity, for the full look after it.
    const Scripted* alter_full_look = nullptr;
    int closed_unopened = 0;
};
State state;

// Counts the call, does what the script has another program do before it,
// and returns its entry, or nullptr where the call is passed on as it is.
const Scripted* Next(Call call)
{
    state.made.push_back(call);
    auto& count = state.counts.at(static_cast<std::size_t>(call));
    if (call == Call::Look)
        count = state.counts.at(static_cast<std::size_t>(Call::LookBriefly));
    else
        count++;
    for (std::size_t i = 0; i < state.script.size(); i++) {
        const Scripted& entry = state.script[i];
        if (entry.call != call || entry.nth != count || state.spent.at(i))
            continue;
        state.spent.at(i) = true;
        if (entry.before != nullptr && state.file != nullptr)
            entry.before(state.file);
        return entry.outcome == Outcome::PassedOn ? nullptr : &entry;
    }
    return nullptr;
}

// What a call that does not reach the system returns: -1 with the reason,
// where the entry says it fails or is cut short; nothing where it is to
// be made.
bool Refused(const Scripted* entry, int& result)
{
    if (entry == nullptr)
        return false;
    switch (entry->outcome) {
        case Outcome::Fails:
            errno = entry->error;
            break;
        case Outcome::CutShortNoted:
            state.noted = NotedSignal;
            errno = EINTR;
            break;
        case Outcome::CutShort:
            errno = EINTR;
            break;
        default:
            return false;
    }
    result = -1;
    return true;
}

// A look's answer, altered as the entry says.
int Answer(const Scripted* entry, int result, FileStatus& status)
{
    if (result != 0 || entry == nullptr)
        return result;
    switch (entry->outcome) {
        case Outcome::AnswersLess:
            // What it was not asked for, it did not fill in.
            status.whole = false;
            status.inode = 0;
            status.size = -1;
            break;
        case Outcome::OtherDevice:
            status.device++;
            break;
        case Outcome::Renumbered:
            status.inode++;
            break;
        default:
            break;
    }
    return result;
}

template <class Open>
int Opened(Call call, const char* FILE, Open open)
{
    state.file = FILE;
    int result = -1;
    if (Refused(Next(call), result))
        return result;
    result = open(FILE);
    if (result >= 0)
        state.open.insert(result);
    return result;
}

template <class Real>
int Looked(Call call, int fd, FileStatus& status, Real real)
{
    const Scripted* entry = Next(call);
    if (call == Call::Look && entry == nullptr)
        entry = std::exchange(state.alter_full_look, nullptr);
    int result = -1;
    if (Refused(entry, result))
        return result;
    result = real(fd, status);
    if (call == Call::LookBriefly && result != 0 && entry != nullptr && entry->outcome != Outcome::AnswersLess)
        state.alter_full_look = entry;
    return Answer(entry, result, status);
}

}  // namespace

void Script(std::vector<Scripted> entries)
{
    state = State{};
    state.script = std::move(entries);
    state.spent.assign(state.script.size(), false);
}

const std::vector<Call>& CallsMade()
{
    return state.made;
}

int StillOpen()
{
    return static_cast<int>(state.open.size());
}

int ClosedUnopened()
{
    return state.closed_unopened;
}

int Interruption() noexcept
{
    return state.noted;
}

namespace file_calls {

int OpenToEmpty(const char* FILE) noexcept
{
    return Opened(Call::OpenToEmpty, FILE, system_file_calls::OpenToEmpty);
}

int OpenToAppend(const char* FILE) noexcept
{
    return Opened(Call::OpenToAppend, FILE, system_file_calls::OpenToAppend);
}

int LookBriefly(int fd, FileStatus& status) noexcept
{
    return Looked(Call::LookBriefly, fd, status, system_file_calls::LookBriefly);
}

int Look(int fd, FileStatus& status) noexcept
{
    return Looked(Call::Look, fd, status, system_file_calls::Look);
}

int LookAtName(const char* FILE, FileStatus& status) noexcept
{
    const Scripted* entry = Next(Call::LookAtName);
    int result = -1;
    if (Refused(entry, result))
        return result;
    return Answer(entry, system_file_calls::LookAtName(FILE, status), status);
}

int KeepsFileNumbers(int fd, bool& keeps) noexcept
{
    const Scripted* entry = Next(Call::KeepsFileNumbers);
    int result = -1;
    if (Refused(entry, result))
        return result;
    if (entry != nullptr && (entry->outcome == Outcome::KeepsNumbers || entry->outcome == Outcome::KeepsNoNumbers)) {
        keeps = entry->outcome == Outcome::KeepsNumbers;
        return 0;
    }
    return system_file_calls::KeepsFileNumbers(fd, keeps);
}

long WriteSome(int fd, std::string_view bytes) noexcept
{
    const Scripted* entry = Next(Call::WriteSome);
    int result = -1;
    if (Refused(entry, result))
        return result;
    if (entry != nullptr && entry->outcome == Outcome::TakesNothing)
        return 0;
    if (entry != nullptr && entry->outcome == Outcome::TakesOnly)
        bytes = bytes.substr(0, entry->bytes);
    return system_file_calls::WriteSome(fd, bytes);
}

int Cut(int fd, std::int64_t size) noexcept
{
    int result = -1;
    if (Refused(Next(Call::Cut), result))
        return result;
    return system_file_calls::Cut(fd, size);
}

int Close(int fd) noexcept
{
    // A close that fails here has closed the file all the same, as the
    // system's does.
    const Scripted* entry = Next(Call::Close);
    if (state.open.erase(fd) == 0)
        state.closed_unopened++;
    const int closed = system_file_calls::Close(fd);
    int result = -1;
    if (Refused(entry, result))
        return result;
    return closed;
}

#ifdef _WIN32
int WriteErrno(unsigned long error) noexcept
{
    return system_file_calls::WriteErrno(error);
}
#endif

}  // namespace file_calls
