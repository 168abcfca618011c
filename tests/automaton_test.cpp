// The automaton in-process: the rule, the step, the random start and the
// rows it appends to its history file.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "bistabil.h"
#include "history.h"
#include "scratch.h"

namespace {

Ring Cells(const bistabil& bi)
{
    Ring ring{};
    const auto cells = bi.cells();
    std::copy(cells.begin(), cells.end(), ring.begin());
    return ring;
}

Ring Filled(int value)
{
    Ring ring{};
    ring.fill(value);
    return ring;
}

Ring Alternating(int first)
{
    Ring ring{};
    for (int i = 0; i < N; i++)
        ring[i] = (i + first) % 2;
    return ring;
}

Ring With(Ring ring, std::initializer_list<int> cells, int value)
{
    for (const int i : cells)
        ring[i] = value;
    return ring;
}

TEST(NewState, IsTheMajorityOfTheThreeCells)
{
    for (int a = 0; a <= 1; a++)
        for (int b = 0; b <= 1; b++)
            for (int c = 0; c <= 1; c++) {
                SCOPED_TRACE("left " + std::to_string(b) + ", self " + std::to_string(a) + ", right " +
                             std::to_string(c));
                EXPECT_EQ(bistabil::NewState(a, b, c), a + b + c >= 2 ? 1 : 0);
            }
}

struct StepCase {
    const char* name;
    Ring before;
    Ring after;
};

void PrintTo(const StepCase& step, std::ostream* os)
{
    *os << step.name;
}

class Step : public testing::TestWithParam<StepCase> {};

TEST_P(Step, GivesTheNextGeneration)
{
    bistabil bi(GetParam().before);
    bi.Calculator();
    EXPECT_EQ(Cells(bi), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Rings, Step,
    testing::Values(StepCase{"AllZerosStay", Filled(0), Filled(0)}, StepCase{"AllOnesStay", Filled(1), Filled(1)},
                    StepCase{"AlternatingFlips", Alternating(0), Alternating(1)},
                    StepCase{"AlternatingFlipsBack", Alternating(1), Alternating(0)},
                    StepCase{"PairAcrossTheSeamStays", With(Filled(0), {0, N - 1}, 1), With(Filled(0), {0, N - 1}, 1)},
                    StepCase{"LoneOneAtCellZeroDies", With(Filled(0), {0}, 1), Filled(0)},
                    StepCase{"LoneOneAtTheLastCellDies", With(Filled(0), {N - 1}, 1), Filled(0)},
                    StepCase{"LoneZeroAmongOnesFills", With(Filled(1), {N / 2}, 0), Filled(1)},
                    StepCase{"LoneZeroAtCellZeroFills", With(Filled(1), {0}, 0), Filled(1)},
                    StepCase{"PairsAndLonersTogether", With(Filled(0), {1, 2, 5, 9, 10, 30}, 1),
                             With(Filled(0), {1, 2, 9, 10}, 1)}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST(Step, FollowsTheMajorityRuleOverManyGenerations)
{
    for (const unsigned seed : {1U, 7U, 1234U, 99991U}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Ring expected = DrawRing(seed);
        bistabil bi(expected);
        for (int generation = 1; generation <= 200; generation++) {
            bi.Calculator();
            expected = MajorityStep(expected);
            ASSERT_EQ(Cells(bi), expected) << "generation " << generation;
        }
    }
}

TEST(Construction, DrawsTheRingFromRandSeededWithTheTime)
{
    const std::time_t before = std::time(nullptr);
    const bistabil bi;
    const std::time_t after = std::time(nullptr);

    EXPECT_EQ(bi.t, 100);
    bool drawn = false;
    for (std::time_t second = before; second <= after; second++)
        drawn = drawn || Cells(bi) == DrawRing(static_cast<unsigned>(second));
    EXPECT_TRUE(drawn);
}

TEST(Construction, RejectsACellThatIsNeitherZeroNorOne)
{
    for (const int value : {-1, 2, 48}) {
        const Ring ring = With(Filled(0), {17}, value);
        EXPECT_THROW(bistabil{ring}, std::invalid_argument) << value;
    }
}

static_assert(!std::is_copy_constructible_v<bistabil> && !std::is_copy_assignable_v<bistabil>,
              "a copy would share the arrays of the original");

class HistoryFileTest : public testing::Test {
protected:
    ScratchDir scratch;
    WorkingDir inside{scratch.path()};
};

TEST_F(HistoryFileTest, RowHoldsEachValueThenASpaceThenTheTerminator)
{
    std::string expected;
    for (int i = 0; i < N / 2; i++)
        expected += "0 1 ";
    expected += " ";
    expected += NativeLineEnd;
    expected += " ";

    bistabil(Alternating(0)).SaveDatha(HistoryFile);
    const std::string bytes = ReadFile(HistoryFile);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(bytes.size(), 102 + NativeLineEnd.size()) << "103 bytes with LF, 104 with CR LF";
}

TEST_F(HistoryFileTest, RowsAreAppendedAfterWhatIsThere)
{
    {
        std::ofstream old(HistoryFile);
        old << "kept";
    }
    const Ring ring = With(Filled(0), {0, 3, N - 1}, 1);
    bistabil bi(ring);
    bi.SaveDatha(HistoryFile);
    bi.SaveDatha(HistoryFile);
    EXPECT_EQ(ReadFile(HistoryFile), "kept" + RowText(ring) + RowText(ring));
}

TEST_F(HistoryFileTest, EmptyFileEmptiesOrCreatesIt)
{
    EmptyFile("new.txt");
    EXPECT_EQ(ReadFile("new.txt"), "");

    {
        std::ofstream old(HistoryFile);
        old << "old content";
    }
    EmptyFile(HistoryFile);
    EXPECT_EQ(ReadFile(HistoryFile), "");
}

TEST_F(HistoryFileTest, AFolderInTheWayIsAWriteErrorWithTheReason)
{
    std::filesystem::create_directory("rows");
    bistabil bi(Filled(1));
    for (const auto& attempt :
         std::vector<std::function<void()>>{[&] { bi.SaveDatha("rows"); }, [] { EmptyFile("rows"); }}) {
        try {
            attempt();
            ADD_FAILURE() << "no WriteError";
        } catch (const WriteError& e) {
            EXPECT_EQ(e.what(), std::string("cannot write rows: ") + FolderReason);
        }
    }
}

TEST_F(HistoryFileTest, IntegrateStepsThenWritesEachGeneration)
{
    const Ring start = DrawRing(5);
    bistabil bi(start);
    bi.t = 7;
    bi.Integrate();

    const std::vector<Ring> rows = ParseHistory(ReadFile(HistoryFile));
    ASSERT_EQ(rows.size(), 7U);
    EXPECT_EQ(rows.front(), MajorityStep(start)) << "the first row is generation 1, not generation 0";
    EXPECT_NO_THROW(CheckSteps(rows));
    EXPECT_EQ(rows.back(), Cells(bi));
}

TEST_F(HistoryFileTest, IntegrateWithNoGenerationsWritesNothing)
{
    for (const int t : {0, -1, -100}) {
        EmptyFile(HistoryFile);
        bistabil bi(Filled(1));
        bi.t = t;
        bi.Integrate();
        EXPECT_EQ(ReadFile(HistoryFile), "") << "t = " << t;
    }
}

}  // namespace
