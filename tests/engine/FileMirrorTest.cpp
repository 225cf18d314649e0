/*
 * These tests cover the mirror record and its two kinds of list. TOwnedMirrorList owns its mirrors
 * and hands out raw pointers to them, while TMirrorList only refers to mirrors owned elsewhere.
 * MirrorWithPing builds each mirror with a chosen ping time, and the checks read the resulting
 * order back through Pings or Get. The list keeps ascending ping order through InsertSorted and
 * Resort, and a mirror whose ping equals others goes in front of them. Ownership leaves an owning
 * list only through Take, a move or DeleteAndFreeAllMirrors.
 */
#include "engine/FileMirror.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kalvo;

namespace {

// The default URL serves tests that only care about ping order.
std::unique_ptr<TFileMirror> MirrorWithPing(int32_t ping, const std::string& url = "http://host/f")
{
    auto m = std::make_unique<TFileMirror>(url);
    m->PingTime = ping;
    return m;
}

// Collects the ping times in list order, so one vector comparison checks a whole ordering.
std::vector<int32_t> Pings(const TMirrorList& list)
{
    std::vector<int32_t> pings;
    for (const TFileMirror* m : list)
        pings.push_back(m->PingTime);
    return pings;
}

TEST(FileMirrorTest, NewMirrorIsUnmeasuredAndWithoutError)
{
    const TFileMirror m("ftp://host/pub/a.zip");
    // A new mirror starts at 9999, the value the test name calls unmeasured, so it sorts after any
    // mirror with a smaller measured time.
    EXPECT_EQ(m.PingTime, 9999);
    EXPECT_EQ(m.ErrorState, TFileMirrorError::fmeNone);
    EXPECT_EQ(m.ServerAvgPing, 0);
    EXPECT_EQ(m.DomainAvgPing, 0);
    EXPECT_EQ(m.Url.Host, "host");
    EXPECT_EQ(m.Url.FileName, "a.zip");
}

// One insertion case: the pings already in the list in ascending order, the ping inserted, and the
// index where the new mirror must land.
struct InsertCase {
    std::vector<int32_t> listed;
    int32_t inserted;
    int expectedIndex;
};

class InsertSortedTest : public ::testing::TestWithParam<InsertCase> {};

// Trace of the second case: with 20, 40, 40, 9999 listed, inserting 40 lands at index 1, in front
// of both existing 40s. Inserting 41 lands at 3, before 9999, and inserting 9999 also lands at 3,
// before the existing 9999.
TEST_P(InsertSortedTest, InsertsBeforeFirstEntryNotFaster)
{
    const InsertCase& c = GetParam();
    TOwnedMirrorList list;
    for (int32_t ping : c.listed)
        list.Add(MirrorWithPing(ping));
    TFileMirror* inserted = list.InsertSorted(MirrorWithPing(c.inserted));

    EXPECT_EQ(list.Count(), int(c.listed.size()) + 1);
    EXPECT_EQ(list.IndexOf(inserted), c.expectedIndex);
    EXPECT_EQ(list.Get(c.expectedIndex), inserted);
}

// An empty list takes the mirror at index 0. A ping larger than every entry goes to the end, which
// is index 2 in a two-entry list.
INSTANTIATE_TEST_SUITE_P(Cases, InsertSortedTest,
                         ::testing::Values(InsertCase{{}, 40, 0}, InsertCase{{20, 40, 40, 9999}, 40, 1},
                                           InsertCase{{20, 40, 40, 9999}, 10, 0}, InsertCase{{20, 40, 40, 9999}, 41, 3},
                                           InsertCase{{20, 40, 40, 9999}, 9999, 3}, InsertCase{{20, 40}, 9999, 2},
                                           InsertCase{{20, 40}, 50, 2}));

// GetMirror compares the whole URL text case-sensitively, with no folding of host case and no
// dropping of a default port, and it returns the first of two entries with the same URL.
TEST(MirrorListTest, GetMirrorComparesWholeTextExactly)
{
    TOwnedMirrorList list;
    list.Add(MirrorWithPing(10, "http://a.example/f.zip"));
    TFileMirror* b = list.Add(MirrorWithPing(20, "http://b.example/f.zip"));
    TFileMirror* b2 = list.Add(MirrorWithPing(30, "http://b.example/f.zip"));

    EXPECT_EQ(list.GetMirror("http://b.example/f.zip"), b);
    EXPECT_NE(list.GetMirror("http://b.example/f.zip"), b2);
    EXPECT_EQ(list.GetMirror("http://B.example/f.zip"), nullptr);
    EXPECT_EQ(list.GetMirror("http://b.example:80/f.zip"), nullptr);
    EXPECT_EQ(list.GetMirror("http://b.example/f.zi"), nullptr);
}

// Get takes any index outside 0..Count()-1, negative ones included, and returns null instead of
// failing.
TEST(MirrorListTest, GetOutOfRangeGivesNull)
{
    TOwnedMirrorList list;
    list.Add(MirrorWithPing(10));
    EXPECT_NE(list.Get(0), nullptr);
    EXPECT_EQ(list.Get(1), nullptr);
    EXPECT_EQ(list.Get(-1), nullptr);
}

// Remove drops only the first occurrence of a pointer, so the later duplicate of a stays in place.
// Removing an absent pointer changes nothing, and clearing a reference list leaves the owner's
// mirrors alive.
TEST(MirrorListTest, ReferenceListsShareMirrorsAndRemoveFirstReference)
{
    TOwnedMirrorList owner;
    TFileMirror* a = owner.Add(MirrorWithPing(10));
    TFileMirror* b = owner.Add(MirrorWithPing(20));

    TMirrorList queue;
    queue.Add(a);
    queue.Add(b);
    queue.Add(a);
    queue.Remove(a);
    ASSERT_EQ(queue.Count(), 2);
    EXPECT_EQ(queue.Get(0), b);
    EXPECT_EQ(queue.Get(1), a);
    queue.Remove(nullptr);  // absent: nothing happens
    EXPECT_EQ(queue.Count(), 2);
    queue.Clear();
    EXPECT_EQ(owner.Count(), 2);  // the owner's mirrors are untouched
    EXPECT_EQ(owner.Get(0)->PingTime, 10);
}

// Trace: the list starts with three 9999 mirrors. The last one drops to 30 and Resort moves it to
// the front. Then the middle one drops to 30 and Resort places it before the first 30, which
// leaves 30, 30, 9999.
TEST(MirrorListTest, ResortMovesMirrorAfterItsPingChanged)
{
    TOwnedMirrorList list;
    for (int32_t ping : {9999, 9999, 9999})
        list.Add(MirrorWithPing(ping));
    TFileMirror* last = list.Get(2);
    last->PingTime = 30;
    list.Resort(last);
    TFileMirror* first = list.Get(1);
    first->PingTime = 30;
    list.Resort(first);
    EXPECT_EQ(Pings(list.Mirrors()), (std::vector<int32_t>{30, 30, 9999}));
    EXPECT_EQ(list.Get(0), first);  // equal ping times: the newcomer goes in front
    EXPECT_EQ(list.Get(1), last);
}

// Take returns ownership of a mirror and removes it from the list, and a second Take of the same
// pointer gives null. Moving a list leaves the source empty, and DeleteAndFreeAllMirrors empties
// the target.
TEST(MirrorListTest, TakeHandsOwnershipBackAndDeleteFreesTheRest)
{
    TOwnedMirrorList list;
    TFileMirror* a = list.Add(MirrorWithPing(10));
    list.Add(MirrorWithPing(20));
    std::unique_ptr<TFileMirror> taken = list.Take(a);
    EXPECT_EQ(taken.get(), a);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Take(a), nullptr);

    TOwnedMirrorList moved = std::move(list);
    EXPECT_EQ(moved.Count(), 1);
    EXPECT_EQ(list.Count(), 0);  // NOLINT: a moved-from list is empty
    moved.DeleteAndFreeAllMirrors();
    EXPECT_EQ(moved.Count(), 0);
}

// Sort keeps equal keys in their previous order: the first of the two 50s stays ahead of the
// second.
TEST(MirrorListTest, SortIsStableByGivenOrder)
{
    TOwnedMirrorList list;
    for (int32_t ping : {50, 10, 50, 30})
        list.Add(MirrorWithPing(ping));
    TFileMirror* firstFifty = list.Get(0);
    list.Sort([](const TFileMirror& a, const TFileMirror& b) { return a.PingTime < b.PingTime; });
    EXPECT_EQ(Pings(list.Mirrors()), (std::vector<int32_t>{10, 30, 50, 50}));
    EXPECT_EQ(list.Get(2), firstFifty);
}

}  // namespace
