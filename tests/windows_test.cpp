// The Windows build of the program, run under wine as a Windows user runs
// it: the same history, its rows ending in CR LF.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "run_support.h"

namespace {

namespace fs = std::filesystem;

// The Windows build the test build was configured with, if any.
fs::path WindowsExe()
{
    return BISTABIL_WINDOWS_EXE;
}
const fs::path WinePrefix = BISTABIL_WINE_PREFIX;

class WindowsRun : public ScratchRun {
protected:
    void SetUp() override
    {
        if (WindowsExe().empty() || !fs::exists(WindowsExe()))
            GTEST_SKIP() << "no Windows build at " << WindowsExe() << ": cmake --workflow --preset windows makes one";
        if (!OnPath("wine"))
            GTEST_SKIP() << "wine is not installed";
        // A prefix of the tests' own, made on first use and kept beside the
        // build: starting wine in a fresh one takes seconds.
        environment = {"WINEPREFIX=" + WinePrefix.string(), "WINEDEBUG=-all",
                       "WINEDLLOVERRIDES=mscoree,mshtml=", "DISPLAY="};
        if (!fs::exists(WinePrefix / "system.reg")) {
            const RunResult boot = Launch({"wine", "wineboot", "--init"});
            const RunResult settled = Launch({"wineserver", "--wait"});
            if (boot.exit_code != 0 || settled.exit_code != 0)
                GTEST_SKIP() << "wine cannot start here: " << boot.err;
        }
    }

    [[nodiscard]] RunResult Bistabil() const { return Launch({"wine", WindowsExe().string()}); }
};

TEST_F(WindowsRun, WritesTheHistoryWithCrLfRows)
{
    const RunResult run = Bistabil();
    const std::string bytes = HistoryBytes();
    ExpectCompleteRun(run, bytes, "\r\n");
    EXPECT_EQ(bytes.size(), 10400U);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 100);
    EXPECT_TRUE(bytes.ends_with("\r\n "));
}

TEST_F(WindowsRun, AFolderInTheWayIsReportedOnOneLineWithStatusOne)
{
    fs::create_directory(History());
    const RunResult run = Bistabil();
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    // The reason is Windows' own ("Permission denied" where POSIX says "Is
    // a directory"); the line around it is the program's.
    EXPECT_EQ(run.err.rfind(WriteErrorStart, 0), 0U) << run.err;
    EXPECT_GT(run.err.size(), WriteErrorStart.size() + 2) << "no reason given";
    EXPECT_EQ(run.err.find("\r\n"), run.err.size() - 2) << "not one line: " << run.err;
    EXPECT_TRUE(fs::is_directory(History()));
}

}  // namespace
