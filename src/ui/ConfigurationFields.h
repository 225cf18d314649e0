// The options dialog's table-driven part: each control bound to one setting
// of section "Options". The kind of binding follows from the control and the
// setting: a check box or radio button shows a Bool; a line edit a String,
// or an Integer as a number field; a combo box a String by its items' data or
// an Integer by its index; a plain-text memo a String. Loading, checking and
// storing are each one loop over the table.
#pragma once

#include "platform/Settings.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>

class QLineEdit;
class QWidget;

namespace kalvo {

class TMessageBoxes;

struct TField {
    const char* Control;  // component name
    std::variant<const TBoolSetting*, const TIntSetting*, const TStringSetting*> Setting;
    int32_t Scale = 1;  // number fields: shown = stored / Scale, stored = shown * Scale
    int Fallback = 0;   // combo boxes: the item of a stored value not among the items (-1: the last)
};

// A number field's bounds as shown (the setting's range divided by Scale).
struct TNumberBounds {
    int64_t Min, Max;
};
TNumberBounds ShownBounds(const TField& field);

void LoadFields(const QWidget& dialog, std::span<const TField> fields);

// The first number field that holds no number within its bounds.
struct TFieldProblem {
    QLineEdit* Control;
    bool Empty;  // no number at all, else out of bounds
    TNumberBounds Bounds;
};
std::optional<TFieldProblem> CheckFields(const QWidget& dialog, std::span<const TField> fields);

// Writes every setting from its control (the caller holds the write batch).
void StoreFields(const QWidget& dialog, std::span<const TField> fields);

// A number field takes only digits; leaving it empty shows "You have to enter
// a number." (through `translate`), puts back the value it had on entering and
// gives it the focus again.
void GuardNumberField(QLineEdit& field, TMessageBoxes& boxes, std::function<QString(const char*)> translate);

}  // namespace kalvo
