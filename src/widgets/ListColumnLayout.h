// The download list's column layout in the settings: width, position and
// visibility of the nine columns, and the sort column and direction.
#pragma once

#include "manager/ListNode.h"

#include <QtGlobal>

#include <array>
#include <vector>

class QHeaderView;

namespace kalvo {

struct TColumnLayout {
    int Width = 0;
    int Position = 0;
    bool Visible = true;
};

struct TListLayout {
    std::array<TColumnLayout, ListColumnCount> Columns;
    int SortColumn = 0;
    bool SortAscending = true;
};

// The stored layout; what is not stored has its default.
TListLayout ReadListLayout();
// Stores every key of the layout.
void WriteListLayout(const TListLayout& layout);

// The columns whose width is still the default (the user never set one).
std::vector<int> ColumnsAtDefaultWidth(const TListLayout& layout);

// The header's layout, and a layout applied to a header.
TListLayout LayoutOfHeader(const QHeaderView& header);
void ApplyLayoutToHeader(const TListLayout& layout, QHeaderView& header);

}  // namespace kalvo
