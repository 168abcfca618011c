/*
 * Each constructor throws if it cannot set up its folder; each destructor undoes that work and
 * drops errors.
 */
#include "scratch.h"

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

ScratchDir::ScratchDir()
{
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; attempt++) {
        auto candidate = std::filesystem::temp_directory_path() / ("bistabil-test-" + std::to_string(entropy()));
        // False means a folder of that name already exists, so another number is drawn; other
        // errors throw at once.
        if (std::filesystem::create_directory(candidate)) {
            path_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch folder");
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// The old folder is saved before the body leaves it.
WorkingDir::WorkingDir(const std::filesystem::path& dir) : previous_(std::filesystem::current_path())
{
    std::filesystem::current_path(dir);
}

WorkingDir::~WorkingDir()
{
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}
