// The dial-up manager against a stand-in nmcli that lists profiles and logs
// the arguments of every call.
#include "manager/ModemConnection.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include <QTest>
#include <algorithm>

#include <QtGlobal>
#include <filesystem>
#include <gtest/gtest.h>

using namespace kalvo;

// Writes an executable shell script and points KALVO_NMCLI at it, so TModemConnection runs the
// script in place of nmcli. The script appends its arguments to nmcli.log, prints the active file
// when its sixth argument is --active, prints three profile names for a --terse listing, and exits
// 10 when its third argument is Broken.
class ModemConnectionTest : public test::TempDirTest {
protected:
    void SetUp() override
    {
        test::TempDirTest::SetUp();
        const std::string script = WriteFile("nmcli", "#!/bin/sh\n"
                                                      "echo \"$*\" >> '" +
                                                          PathOf("nmcli.log") +
                                                          "'\n"
                                                          "if [ \"$6\" = --active ]; then\n"
                                                          "  cat '" +
                                                          PathOf("active") +
                                                          "' 2>/dev/null; exit 0\n"
                                                          "fi\n"
                                                          "if [ \"$1\" = --terse ]; then\n"
                                                          "  printf 'Home DSL\\nOffice\\\\: wired\\nMobile\\n'\n"
                                                          "fi\n"
                                                          "[ \"$3\" = Broken ] && exit 10\n"
                                                          "exit 0\n");
        // Without execute permission the connection could not run the script.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        SetEnv("KALVO_NMCLI", script);
    }
    std::string Log() const { return test::ReadFileOrEmpty(PathOf("nmcli.log")); }
};

TEST_F(ModemConnectionTest, TheProfilesAreTheEntriesAndOnlyTheChosenOneIsHungUp)
{
    TModemConnection modem;
    // The script prints "Office\: wired"; SplitTerseLine undoes the escaped colon, giving "Office:
    // wired".
    EXPECT_EQ((std::vector<std::string>{"Home DSL", "Office: wired", "Mobile"}), modem.Entries());
    EXPECT_TRUE(modem.Disconnect("Home DSL"));
    // $* joins the arguments with blanks, so the profile name shows unquoted in the log.
    EXPECT_EQ("--terse --fields NAME connection show\nconnection down Home DSL\n", Log());
    // An empty name adds no line to the log, as the next expectation shows.
    EXPECT_FALSE(modem.Disconnect("")) << "no entry chosen: nothing is hung up";
    EXPECT_FALSE(modem.Disconnect("Broken")) << "a failing nmcli is reported";
    EXPECT_EQ("--terse --fields NAME connection show\nconnection down Home DSL\nconnection down Broken\n", Log());
}

TEST_F(ModemConnectionTest, WithoutNetworkManagerThereAreNoEntries)
{
    SetEnv("KALVO_NMCLI", PathOf("no-such-nmcli"));
    TModemConnection modem;
    EXPECT_TRUE(modem.Entries().empty());
    EXPECT_FALSE(modem.Disconnect("Home DSL"));
}

TEST_F(ModemConnectionTest, OnConnectComesOnceEachTimeTheWatchedEntryComesUp)
{
    TModemConnection modem;
    int connects = 0;
    std::string watched = "Home DSL";
    modem.OnConnect = [&] { ++connects; };
    // The watched name is read through the callback, so changing watched switches the watch
    // without another call.
    modem.Watch([&] { return watched; }, 20);
    auto polls = [&](int count) {
        // Each poll asks nmcli once more; wait until `count` more have been logged.
        const auto lines = [&] {
            const std::string log = Log();
            return std::count(log.begin(), log.end(), '\n');
        };
        // Each poll logs one line, so waiting for count new lines waits for count polls.
        const auto until = lines() + count;
        return test::WaitFor([&] { return lines() >= until; });
    };
    ASSERT_TRUE(polls(2));
    EXPECT_EQ(0, connects) << "nothing is up";
    WriteFile("active", "Wired\n");
    ASSERT_TRUE(polls(2));
    EXPECT_EQ(0, connects) << "another connection came up";
    WriteFile("active", "Wired\nHome DSL\n");
    // OnConnect fires on the change from down to up: three polls with Home DSL active still give
    // one call.
    ASSERT_TRUE(polls(3));
    EXPECT_EQ(1, connects);
    WriteFile("active", "");
    ASSERT_TRUE(polls(2));
    WriteFile("active", "Home DSL\n");
    ASSERT_TRUE(polls(2));
    // Going down and coming up again counts as a new connection.
    EXPECT_EQ(2, connects);
    // Not watched (dial-up off): nmcli is not asked at all.
    watched.clear();
    // The first wait lets a poll already under way finish before the log is sampled.
    QTest::qWait(100);
    const std::string log = Log();
    QTest::qWait(200);
    EXPECT_EQ(log, Log());
    EXPECT_EQ(2, connects);
}

TEST(SplitTerseLine, UnescapesColonsAndBackslashes)
{
    // In C++ the input is a\:b:c\\d: where a backslash escapes the next character, and the
    // trailing colon leaves an empty last field.
    EXPECT_EQ((std::vector<std::string>{"a:b", "c\\d", ""}), SplitTerseLine("a\\:b:c\\\\d:"));
}
