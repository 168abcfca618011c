// The automaton in-process: the rule, the step, the random start and the
// rows it appends to its history file, on the system's own file calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "bistabil.h"
#include "cases.h"
#include "history.h"
#include "history_file.h"
#include "scratch.h"

namespace {

// Returns a copy, so that a later step of the automaton cannot change what a test has already
// taken from it.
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

// Cell i holds (i + first) % 2: first = 0 gives 0 1 0 1 and so on, first = 1 the opposite. The two
// ends differ as well, and the pattern has no seam, only while N is even.
Ring Alternating(int first)
{
    Ring ring{};
    for (std::size_t i = 0; i < N; i++)
        ring[i] = (static_cast<int>(i) + first) % 2;
    return ring;
}

// The ring comes by value, so the caller's stays as it was. The indices are not checked here: each
// must be below N.
Ring With(Ring ring, std::initializer_list<std::size_t> cells, int value)
{
    for (const std::size_t i : cells)
        ring[i] = value;
    return ring;
}

// Goes through all eight inputs. The cell itself is the first argument, ahead of its left and
// right neighbours: (1, 0, 1) has two votes and gives 1, (0, 0, 1) has one and gives 0.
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

// An aggregate whose base is filled first, which is why each name in the table below has braces of
// its own.
struct StepCase : NamedCase {
    Ring before;
    Ring after;
};

class Step : public testing::TestWithParam<StepCase> {};

TEST_P(Step, GivesTheNextGeneration)
{
    bistabil bi(GetParam().before);
    bi.Calculator();
    EXPECT_EQ(Cells(bi), GetParam().after);
}

// The votes decide each case: in the alternating ring a 0 lies between two 1s, has two votes and
// flips. Cells 0 and N - 1 keep each other alive only if the neighbours wrap round the ends. In
// the last case 5 and 30 have one vote each and die, while 1, 2 and 9, 10 have two and stay.
INSTANTIATE_TEST_SUITE_P(Rings, Step,
                         testing::Values(StepCase{{"AllZerosStay"}, Filled(0), Filled(0)},
                                         StepCase{{"AllOnesStay"}, Filled(1), Filled(1)},
                                         StepCase{{"AlternatingFlips"}, Alternating(0), Alternating(1)},
                                         StepCase{{"AlternatingFlipsBack"}, Alternating(1), Alternating(0)},
                                         StepCase{{"PairAcrossTheSeamStays"},
                                                  With(Filled(0), {0, N - 1}, 1),
                                                  With(Filled(0), {0, N - 1}, 1)},
                                         StepCase{{"LoneOneAtCellZeroDies"}, With(Filled(0), {0}, 1), Filled(0)},
                                         StepCase{{"LoneOneAtTheLastCellDies"}, With(Filled(0), {N - 1}, 1), Filled(0)},
                                         StepCase{{"LoneZeroAmongOnesFills"}, With(Filled(1), {N / 2}, 0), Filled(1)},
                                         StepCase{{"LoneZeroAtCellZeroFills"}, With(Filled(1), {0}, 0), Filled(1)},
                                         StepCase{{"PairsAndLonersTogether"},
                                                  With(Filled(0), {1, 2, 5, 9, 10, 30}, 1),
                                                  With(Filled(0), {1, 2, 9, 10}, 1)}),
                         CaseName);

// The reference ring is stepped from its own state, never from the automaton's, so an error cannot
// carry over into what is expected. The ASSERT stops at the first generation that differs.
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

// The constructor reads the clock somewhere between the two readings here, and a second may tick
// over meanwhile, so every second from before to after is tried as the seed.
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

// Only cell 17 is bad, so a check of just the first or the last cell would not pass.
TEST(Construction, RejectsACellThatIsNeitherZeroNorOne)
{
    for (const int value : {-1, 2, 48}) {
        const Ring ring = With(Filled(0), {17}, value);
        EXPECT_THROW(bistabil{ring}, std::invalid_argument) << value;
    }
}

class HistoryFileTest : public testing::Test {
protected:
    // The order matters: inside is built from the path of scratch, so scratch must be declared
    // first, and is then destroyed last.
    ScratchDir scratch;
    WorkingDir inside{scratch.path()};
};

// What a run writes for a ring that stays as it is.
std::string Rows(const Ring& ring, int rows)
{
    std::string bytes;
    for (int k = 0; k < rows; k++)
        bytes += RowText(ring);
    return bytes;
}

// The bytes are spelled out here instead of taken from RowText, which the other tests rely on.
// With 50 cells and a line end of one byte, a row is 2 * 50 + 3 = 103 bytes.
TEST_F(HistoryFileTest, RowHoldsEachValueThenASpaceThenTheTerminator)
{
    std::string expected;
    for (int i = 0; i < N / 2; i++)
        expected += "0 1 ";
    expected += " ";
    expected += NativeLineEnd;
    expected += " ";

    HistoryFile FILE(HistoryFileName);
    bistabil(Alternating(0)).SaveDatha(FILE);
    EXPECT_EQ(ReadFile(HistoryFileName), expected);
}

TEST_F(HistoryFileTest, StartsByEmptyingOrCreatingTheFile)
{
    const HistoryFile created("new.txt");
    EXPECT_EQ(ReadFile("new.txt"), "");

    // The temporary stream is destroyed at the end of this statement, so the old content is in the
    // file before HistoryFile opens it.
    std::ofstream(HistoryFileName) << "old content";
    HistoryFile FILE(HistoryFileName);
    EXPECT_EQ(ReadFile(HistoryFileName), "");
    const Ring ring = With(Filled(0), {0, 3, N - 1}, 1);
    const bistabil bi(ring);
    bi.SaveDatha(FILE);
    // A second save without a step must append the same row again, neither replacing the first nor
    // moving the ring on.
    bi.SaveDatha(FILE);
    EXPECT_EQ(ReadFile(HistoryFileName), Rows(ring, 2));
}

TEST_F(HistoryFileTest, IntegrateStepsThenWritesEachGeneration)
{
    const Ring start = DrawRing(5);
    bistabil bi(start);
    bi.t = 7;
    HistoryFile FILE(HistoryFileName);
    bi.Integrate(FILE);

    const std::vector<Ring> rows = ParseHistory(ReadFile(HistoryFileName));
    // An ASSERT, since front() and back() below need rows that are not empty.
    ASSERT_EQ(rows.size(), 7U);
    EXPECT_EQ(rows.front(), MajorityStep(start)) << "the first row is generation 1, not generation 0";
    EXPECT_NO_THROW(CheckSteps(rows));
    // The last row is the state the automaton is left in, so no step follows the last write.
    EXPECT_EQ(rows.back(), Cells(bi));
}

// A negative count behaves like zero. The old content is put back on each pass, so the empty file
// shows that opening the history clears it even when no row follows.
TEST_F(HistoryFileTest, IntegrateWithNoGenerationsWritesNothing)
{
    for (const int t : {0, -1, -100}) {
        std::ofstream(HistoryFileName) << "old";
        HistoryFile FILE(HistoryFileName);
        bistabil bi(Filled(1));
        bi.t = t;
        bi.Integrate(FILE);
        EXPECT_EQ(ReadFile(HistoryFileName), "") << "t = " << t;
    }
}

}  // namespace
