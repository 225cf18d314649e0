// The link a drag carries: the uri-list's first address, else the text.
#include "widgets/LinkDrops.h"

#include "widgets/DownloadListView.h"

#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

using namespace kalvo;

namespace {

TEST(LinkDropsTest, TheFirstAddressOfTheListElseTheTrimmedText)
{
    const struct {
        const char* uriList;  // nullptr: none
        const char* text;     // nullptr: none
        std::optional<std::string> link;
    } cases[] = {
        {"http://example.org/a%20b.zip\r\n", "ignored", "http://example.org/a%20b.zip"},
        {"# a comment\r\nftp://example.org/f.tar\r\nhttp://example.org/second.zip\r\n", nullptr,
         "ftp://example.org/f.tar"},
        // Qt hands the list over with scheme and host in lower case; the path stays as sent.
        {"HTTP://Example.org/Kept-As-Sent.ZIP", nullptr, "http://example.org/Kept-As-Sent.ZIP"},
        {nullptr, "  http://example.org/spaced.zip\n", "http://example.org/spaced.zip"},
        {"\r\n# only a comment\r\n", "http://example.org/from-text.zip", "http://example.org/from-text.zip"},
        {nullptr, "   ", std::nullopt},
        {nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        QMimeData data;
        if (c.uriList)
            data.setData("text/uri-list", c.uriList);
        if (c.text)
            data.setText(c.text);
        EXPECT_EQ(c.link, DraggedLink(data)) << (c.uriList ? c.uriList : "") << " | " << (c.text ? c.text : "");
    }
}

TEST(LinkDropsTest, RowsOfTheDownloadListAreNoNewLinks)
{
    QMimeData rows;
    rows.setUrls({QUrl("http://example.org/listed.zip")});
    rows.setData(kDownloadRowsMime, "1");
    EXPECT_EQ(std::nullopt, DraggedLink(rows));
}

}  // namespace
