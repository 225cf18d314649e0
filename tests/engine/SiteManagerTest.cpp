#include "engine/SiteManager.h"

#include <gtest/gtest.h>

using namespace kalvo;

namespace {

// Slots are only stored and handed back here, never used: distinct addresses suffice.
class SiteManagerTest : public ::testing::Test {
protected:
    TPartDownloadSlot* Slot(int i) { return reinterpret_cast<TPartDownloadSlot*>(&storage_[i]); }

    TSiteManager sites;
    const TUrl site{"http://site.example/private/a.zip"};

private:
    int storage_[4] = {};
};

TEST_F(SiteManagerTest, SlotsOfOneRealmShareOneEntryAndLeaveOldestFirst)
{
    EXPECT_FALSE(sites.AddWaitingSlot(site, "Members", Slot(0)));  // entry created
    EXPECT_FALSE(sites.AddWaitingSlot(site, "Members", Slot(1)));  // a slot is already waiting
    ASSERT_EQ(sites.AuthInfos().size(), 1u);
    EXPECT_EQ(sites.AuthInfos()[0]->WaitingSlots.size(), 2u);

    EXPECT_EQ(sites.NextWaitingSlot(site, "Members"), Slot(0));
    EXPECT_EQ(sites.NextWaitingSlot(site, "Members"), Slot(1));
    EXPECT_EQ(sites.NextWaitingSlot(site, "Members"), nullptr);

    // An entry without waiting slots: the next registration returns true.
    EXPECT_TRUE(sites.AddWaitingSlot(site, "Members", Slot(2)));
}

TEST_F(SiteManagerTest, LookupPrefersSameRealmElseHostsFirstEntry)
{
    sites.AddWaitingSlot(site, "First", Slot(0));
    sites.AddWaitingSlot(site, "Second", Slot(1));
    sites.AddWaitingSlot(TUrl("http://other.example/x"), "First", Slot(2));
    ASSERT_EQ(sites.AuthInfos().size(), 3u);
    const TAuthInfo* first = sites.AuthInfos()[0].get();
    const TAuthInfo* second = sites.AuthInfos()[1].get();

    struct Case {
        const char* host;
        const char* realm;
        const TAuthInfo* expected;
    } cases[] = {
        {"site.example", "First", first},
        {"site.example", "Second", second},
        {"site.example", "Unknown realm", first},
        {"SITE.example", "First", nullptr},  // another letter case is another site
        {"nowhere.example", "First", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sites.FindAuthInfo(c.host, c.realm), c.expected) << c.host << " / " << c.realm;

    // A registration for an unknown realm does not fall back: it creates its own entry.
    EXPECT_FALSE(sites.AddWaitingSlot(site, "Third", Slot(3)));
    EXPECT_EQ(sites.AuthInfos().size(), 4u);
}

TEST_F(SiteManagerTest, PortAndProtocolDoNotSeparateSites)
{
    sites.AddWaitingSlot(site, "Members", Slot(0));
    const TUrl otherPort("https://site.example:8443/elsewhere");
    sites.SetCredentials(otherPort, "Members", "alice", "secret");
    EXPECT_EQ(sites.GetUser(site, "Members"), "alice");
    EXPECT_EQ(sites.GetPassword(site, "Members"), "secret");
    EXPECT_EQ(sites.NextWaitingSlot(otherPort, "Members"), Slot(0));
}

TEST_F(SiteManagerTest, CredentialsOnlyForSitesThatAsked)
{
    const TUrl withUser("http://bob:pw@quiet.example/f");
    EXPECT_EQ(sites.GetUser(withUser, "Any"), "");
    EXPECT_EQ(sites.GetPassword(withUser, "Any"), "");

    sites.SetCredentials(withUser, "Any", "carol", "x");  // no entry yet: nothing stored
    EXPECT_TRUE(sites.AuthInfos().empty());
    EXPECT_EQ(sites.GetUser(withUser, "Any"), "");

    // The 401 creates the entry from the address, credentials included.
    sites.AddWaitingSlot(withUser, "Any", Slot(0));
    EXPECT_EQ(sites.GetUser(withUser, "Any"), "bob");
    EXPECT_EQ(sites.GetPassword(withUser, "Any"), "pw");
    sites.SetCredentials(withUser, "Any", "carol", "x");
    EXPECT_EQ(sites.GetUser(withUser, "Any"), "carol");
    EXPECT_EQ(sites.GetPassword(withUser, "Any"), "x");
}

TEST_F(SiteManagerTest, NextWaitingSlotOfOtherRealmComesFromHostsFirstEntry)
{
    // Cancelling a prompt walks NextWaitingSlot; an unknown realm reaches the host's first entry.
    sites.AddWaitingSlot(site, "First", Slot(0));
    EXPECT_EQ(sites.NextWaitingSlot(site, "Other"), Slot(0));
    EXPECT_EQ(sites.NextWaitingSlot(site, "First"), nullptr);
}

}  // namespace
