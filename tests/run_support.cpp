#include "run_support.h"

#include <cstdlib>
#include <exception>

std::string ProgramUnderTest(const char* built)
{
    const char* other = std::getenv("BISTABIL_UNDER_TEST");
    return other != nullptr && *other != '\0' ? other : built;
}

std::string ScratchRun::HistoryBytes() const
{
    return std::filesystem::exists(History()) ? ReadFile(History()) : std::string();
}

std::vector<Ring> ExpectWholeRows(const std::string& bytes, std::size_t rows)
{
    EXPECT_EQ(bytes.size(), rows * StoredRowLength);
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
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    return ExpectWholeRows(bytes, 100);
}
