/*
 * Stores the download list's column layout in the settings and moves it to and from the list
 * header. Each column has its own width, position and visibility keys named from kColumns, read
 * with kColumns' values as defaults, and the sort column and order have their own keys.
 * LayoutOfHeader starts from the stored layout, so hidden columns keep their widths.
 * ApplyLayoutToHeader restores the column order first, then widths and visibility, then the sort
 * indicator.
 */
#include "widgets/ListColumnLayout.h"

#include "platform/Registry.h"
#include "platform/SettingsKeys.h"

#include <QHeaderView>

#include <algorithm>
#include <numeric>
#include <vector>

namespace kalvo {

namespace {

struct TColumnDefault {
    const char* Name;
    TColumnLayout Layout;
};

// Indexed by column number, both for keys and for header sections; Position holds the default
// display place, so SavePath (6) shows before TimeAdded (7).
const std::array<TColumnDefault, ListColumnCount> kColumns{{
    {"FileName", {100, 0, true}},
    {"Status", {60, 1, true}},
    {"Completed", {65, 2, true}},
    {"Total", {60, 3, true}},
    {"TimeLeft", {60, 4, true}},
    {"kbps", {50, 5, true}},
    {"TimeAdded", {105, 7, false}},
    {"SavePath", {80, 6, true}},
    {"Description", {70, 8, false}},
}};

constexpr double kDesignFontHeight = 13.0;

std::string KeyOf(const char* kind, int column)
{
    // The width of column 1, for example, is stored under VDT_Downloads_ColWidth_Status.
    return std::string("VDT_Downloads_Col") + kind + "_" + kColumns[size_t(column)].Name;
}

}  // namespace

TListLayout ReadListLayout()
{
    TListLayout layout;
    for (int column = 0; column < ListColumnCount; ++column) {
        const TColumnLayout& fallback = kColumns[size_t(column)].Layout;
        TColumnLayout& stored = layout.Columns[size_t(column)];
        stored.Width = ReadInteger(section::Options, KeyOf("Width", column), fallback.Width);
        stored.Position = ReadInteger(section::Options, KeyOf("Pos", column), fallback.Position);
        stored.Visible = ReadBool(section::Options, KeyOf("Visible", column), fallback.Visible);
    }
    // The sort keys default to column 0, ascending.
    layout.SortColumn = ReadInteger(section::Options, key::VDT_Downloads_SortByColumn, 0);
    layout.SortAscending = ReadBool(section::Options, key::VDT_Downloads_SortDirectionAscending, true);
    return layout;
}

void WriteListLayout(const TListLayout& layout)
{
    SettingsWriteBatch batch;
    for (int column = 0; column < ListColumnCount; ++column) {
        const TColumnLayout& stored = layout.Columns[size_t(column)];
        WriteInteger(section::Options, KeyOf("Width", column), stored.Width);
        WriteInteger(section::Options, KeyOf("Pos", column), stored.Position);
        WriteBool(section::Options, KeyOf("Visible", column), stored.Visible);
    }
    WriteInteger(section::Options, key::VDT_Downloads_SortByColumn, layout.SortColumn);
    WriteBool(section::Options, key::VDT_Downloads_SortDirectionAscending, layout.SortAscending);
}

std::vector<int> ColumnsAtDefaultWidth(const TListLayout& layout)
{
    std::vector<int> columns;
    for (int column = 0; column < ListColumnCount; ++column)
        if (layout.Columns[size_t(column)].Width == kColumns[size_t(column)].Layout.Width)
            columns.push_back(column);
    return columns;
}

TListLayout LayoutOfHeader(const QHeaderView& header)
{
    // A hidden column keeps the width it had when it was last shown.
    TListLayout layout = ReadListLayout();
    // With fewer sections in the header, the remaining columns keep their stored values.
    for (int column = 0; column < ListColumnCount && column < header.count(); ++column) {
        TColumnLayout& stored = layout.Columns[size_t(column)];
        stored.Visible = !header.isSectionHidden(column);
        if (stored.Visible)
            stored.Width = header.sectionSize(column);
        // Position is the display place, which ApplyLayoutToHeader passes to moveSection.
        stored.Position = header.visualIndex(column);
    }
    // With no sort indicator, the header gives -1, which is stored as column 0.
    layout.SortColumn = std::max(0, header.sortIndicatorSection());
    layout.SortAscending = header.sortIndicatorOrder() == Qt::AscendingOrder;
    return layout;
}

void ApplyLayoutToHeader(const TListLayout& layout, QHeaderView& header)
{
    const int count = std::min<int>(ListColumnCount, header.count());
    // Columns are moved in the order of their stored positions, so each lands
    // where it was whatever the order of the others.
    std::vector<int> byPosition(static_cast<size_t>(count));
    std::iota(byPosition.begin(), byPosition.end(), 0);
    // stable_sort keeps columns with equal positions in column order.
    std::stable_sort(byPosition.begin(), byPosition.end(), [&](int a, int b) {
        return layout.Columns[size_t(a)].Position < layout.Columns[size_t(b)].Position;
    });
    for (int place = 0; place < count; ++place)
        header.moveSection(header.visualIndex(byPosition[size_t(place)]), place);
    // The default widths were made for a font 13 pixels high; a column still
    // at its default grows with the font and to its title, a width the user
    // chose stands.
    const double scale = std::max(1.0, header.fontMetrics().height() / kDesignFontHeight);
    for (int column = 0; column < count; ++column) {
        const TColumnLayout& stored = layout.Columns[size_t(column)];
        const bool byDefault = stored.Width == kColumns[size_t(column)].Layout.Width;
        // For a default width, the style's size hint for the section is also a floor; a width the
        // user chose ignores both.
        const int fit = byDefault ? std::max(int(stored.Width * scale), header.sectionSizeHint(column)) : 0;
        // The header's minimum section size is a floor for every width.
        header.resizeSection(column, std::max({stored.Width, fit, header.minimumSectionSize()}));
        // Visibility is restored here, and the sort indicator is then set even if its column is
        // hidden.
        header.setSectionHidden(column, !stored.Visible);
    }
    header.setSortIndicator(layout.SortColumn, layout.SortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

}  // namespace kalvo
