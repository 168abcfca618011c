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

std::vector<Ring> ExpectCompleteRun(const RunResult& run, const std::string& bytes, std::string_view eol)
{
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(bytes.size(), 100 * (2 * N + 2 + eol.size()));
    std::vector<Ring> rows;
    try {
        rows = ParseHistory(bytes, eol);
        EXPECT_EQ(rows.size(), 100U);
        CheckSteps(rows);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    return rows;
}
