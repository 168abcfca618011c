// The portable build: a program that needs nothing from the system it runs
// on, not even a C library, shown by running it in an empty root.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "run_support.h"

namespace {

namespace fs = std::filesystem;

class Portable : public ScratchRun {};

TEST_F(Portable, HasNoDynamicSection)
{
    if (!OnPath("readelf"))
        GTEST_SKIP() << "readelf is not installed (Debian: binutils)";
    // In the C locale: readelf's messages are translated in others.
    options.environment = {"LC_ALL=C"};
    const RunResult elf = Launch({"readelf", "--dynamic", Exe});
    ASSERT_EQ(elf.exit_code, 0) << elf.err;
    EXPECT_NE(elf.out.find("There is no dynamic section in this file."), std::string::npos) << elf.out;
}

TEST_F(Portable, RunsInARootThatHoldsNothingElse)
{
    if (!Emulator.empty())
        GTEST_SKIP() << "the emulator that runs the program here needs the libraries of this system, which an empty "
                        "root does not hold";
    const fs::path root = scratch / "root";
    fs::create_directory(root);
    fs::copy_file(Exe, root / "bistabil");

    // chroot needs root's rights (it exits 125 where it is refused them);
    // anyone else may get them in a user namespace of their own, where the
    // system allows one. A program that cannot start in the root is the
    // fault looked for here, and fails the test.
    const std::vector<std::string> chroot = {"chroot", root.string(), "/bistabil"};
    RunResult run;
    if (OnPath("chroot"))
        run = Launch(chroot);
    if (!OnPath("chroot") || run.exit_code == 125) {
        const std::string refused = run.err;
        const RunResult probe = Launch({"unshare", "--map-root-user", "true"});
        if (probe.exit_code != 0)
            GTEST_SKIP() << "no empty root can be entered here: " << refused << probe.err;
        run = Launch({"unshare", "--map-root-user", "--root=" + root.string(), "--wd=/", "/bistabil"});
    }
    ExpectCompleteRun(run, ReadFile(root / "FILE.txt"));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"FILE.txt", "bistabil"}));
}

}  // namespace
