// Linked into a test build of the program: the allocation numbered by the
// environment variable FAIL_ALLOCATION (1 for the first one the process
// makes) throws std::bad_alloc, as it would with memory exhausted.
#include <cstdlib>
#include <new>

namespace {

// Read without allocating, as it runs inside the first operator new.
long Countdown() noexcept
{
#ifdef _MSC_VER  // where std::getenv is deprecated
    char n[32] = {};
    std::size_t size = 0;
    if (getenv_s(&size, n, sizeof n, "FAIL_ALLOCATION") != 0 || size == 0)
        return 0;
#else
    const char* n = std::getenv("FAIL_ALLOCATION");
    if (n == nullptr)
        return 0;
#endif
    return std::strtol(n, nullptr, 10);
}

}  // namespace

void* operator new(std::size_t size)
{
    static long remaining = Countdown();
    if (remaining > 0 && --remaining == 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
