/*
 * Binds dialog controls to settings through a table of TField entries: LoadFields fills each
 * control from its setting, CheckFields finds the first number field that is empty or out of
 * bounds, and StoreFields writes each control back. Each loop resolves controls by object name and
 * picks the conversion from the setting's variant alternative and the control's actual class.
 * Number fields divide the stored value by Scale for display and multiply it back on storing.
 * GuardNumberField adds a digits-only validator and an event filter that refuses an empty field
 * when focus leaves it.
 */
#include "ui/ConfigurationFields.h"

#include "platform/Registry.h"
#include "ui/ConfigurationRules.h"
#include "ui/MessageBoxes.h"
#include "ui/QtText.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QTimer>

namespace kalvo {

namespace {

// The usual visitor idiom: one object whose call operator overloads every lambda given, so
// std::visit can dispatch on the setting's alternative.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduction guide so Overloaded{lambdas...} needs no explicit template arguments.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Throws std::logic_error when no child has the field's name, so every table entry must match a
// control built by the dialog.
QWidget* Control(const QWidget& dialog, const TField& field)
{
    auto* control = dialog.findChild<QWidget*>(field.Control);
    if (!control)
        throw std::logic_error(std::string("no control ") + field.Control);
    return control;
}

int ComboIndexOf(const QComboBox& combo, const QString& stored, int fallback)
{
    const int found = combo.findData(stored);
    if (found >= 0)
        return found;
    // A fallback of -1 picks the last item, for example "Other" in a list of three gives index 2.
    return fallback < 0 ? combo.count() - 1 : fallback;
}

void LoadBool(QWidget* control, bool value)
{
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setChecked(value);
}

void LoadInt(QWidget* control, const TField& field, int32_t value)
{
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(QString::number(value / field.Scale));
    else if (auto* combo = qobject_cast<QComboBox*>(control))
        combo->setCurrentIndex(value >= 0 && value < combo->count() ? value : combo->count() - 1);
}

void LoadString(QWidget* control, const TField& field, const std::string& value)
{
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(Q(value));
        edit->setCursorPosition(0);  // a long path shows its beginning
    } else if (auto* combo = qobject_cast<QComboBox*>(control))
        combo->setCurrentIndex(ComboIndexOf(*combo, Q(value), field.Fallback));
    else if (auto* memo = qobject_cast<QPlainTextEdit*>(control))
        memo->setPlainText(Q(value).toLower());
}

std::string StoredText(QWidget* control)
{
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text().toStdString();
    if (auto* combo = qobject_cast<QComboBox*>(control))
        return combo->currentData().toString().toStdString();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(control))
        return NormalizeExtensions(memo->toPlainText().toStdString());
    return {};
}

int32_t StoredInt(QWidget* control, const TField& field)
{
    if (auto* combo = qobject_cast<QComboBox*>(control))
        return combo->currentIndex();
    // Digits only reach here after CheckFields has passed. Shown 5 with Scale 1024 stores 5120.
    return int32_t(qobject_cast<QLineEdit*>(control)->text().toLongLong() * field.Scale);
}

}  // namespace

TNumberBounds ShownBounds(const TField& field)
{
    const TIntSetting& setting = *std::get<const TIntSetting*>(field.Setting);
    const int64_t scale = field.Scale;
    // Min rounds up and Max rounds down so that every shown value, once scaled back, lies inside
    // the setting's range. For example, Min 1000, Max 1048576 and Scale 1024 give 1..1024.
    return {(int64_t(setting.Min) + scale - 1) / scale, int64_t(setting.Max) / scale};
}

void LoadFields(const QWidget& dialog, std::span<const TField> fields)
{
    for (const TField& field : fields) {
        QWidget* control = Control(dialog, field);
        std::visit(Overloaded{[&](const TBoolSetting* s) { LoadBool(control, ReadSetting(*s)); },
                              [&](const TIntSetting* s) { LoadInt(control, field, ReadSetting(*s)); },
                              [&](const TStringSetting* s) { LoadString(control, field, ReadSetting(*s)); }},
                   field.Setting);
    }
}

std::optional<TFieldProblem> CheckFields(const QWidget& dialog, std::span<const TField> fields)
{
    for (const TField& field : fields) {
        auto* edit = qobject_cast<QLineEdit*>(Control(dialog, field));
        // Only line edits bound to Integer settings are checked. Combo boxes, check boxes and text
        // fields cannot hold an invalid value.
        if (!edit || !std::holds_alternative<const TIntSetting*>(field.Setting))
            continue;
        const TNumberBounds bounds = ShownBounds(field);
        bool number = false;
        const qlonglong value = edit->text().toLongLong(&number);
        // Text that does not parse, most often an empty field, is reported as Empty and takes
        // precedence over the range test.
        if (!number)
            return TFieldProblem{edit, true, bounds};
        if (value < bounds.Min || value > bounds.Max)
            return TFieldProblem{edit, false, bounds};
    }
    return std::nullopt;
}

void StoreFields(const QWidget& dialog, std::span<const TField> fields)
{
    for (const TField& field : fields) {
        QWidget* control = Control(dialog, field);
        std::visit(
            Overloaded{[&](const TBoolSetting* s) {
                           // A Bool setting is always read from a check box or radio button here.
                           WriteBool(section::Options, s->Key, qobject_cast<QAbstractButton*>(control)->isChecked());
                       },
                       [&](const TIntSetting* s) { WriteInteger(section::Options, s->Key, StoredInt(control, field)); },
                       [&](const TStringSetting* s) { WriteString(section::Options, s->Key, StoredText(control)); }},
            field.Setting);
    }
}

namespace {

// Remembers a number field's value on entering it and puts it back when the
// field is left empty.
class TNumberFieldGuard : public QObject {
public:
    // Parenting the filter to the field deletes it together with the field.
    TNumberFieldGuard(QLineEdit& field, TMessageBoxes& boxes, std::function<QString(const char*)> translate)
        : QObject(&field), field_(field), boxes_(boxes), translate_(std::move(translate))
    {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &field_ && event->type() == QEvent::FocusIn) {
            bool number = false;
            const qlonglong value = field_.text().toLongLong(&number);
            // What the field held on entry becomes the value restored later, or "0" if it held no
            // number.
            remembered_ = number ? QString::number(value) : "0";
        } else if (watched == &field_ && event->type() == QEvent::FocusOut && field_.text().isEmpty() &&
                   field_.isVisible()) {
            field_.setText(remembered_);
            boxes_.Warn(translate_("You have to enter a number."));
            // Refocusing is deferred until the current focus change has finished. The QPointer
            // skips it if the field is destroyed in the meantime.
            QTimer::singleShot(0, &field_, [field = QPointer<QLineEdit>(&field_)] {
                if (field)
                    field->setFocus();
            });
        }
        // Always false, so the field still handles its own focus events.
        return false;
    }

private:
    QLineEdit& field_;
    TMessageBoxes& boxes_;
    std::function<QString(const char*)> translate_;
    QString remembered_ = "0";
};

}  // namespace

void GuardNumberField(QLineEdit& field, TMessageBoxes& boxes, std::function<QString(const char*)> translate)
{
    // The pattern also accepts an empty string, which is why the focus-out check is needed. Signs
    // are rejected.
    field.setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), &field));
    field.installEventFilter(new TNumberFieldGuard(field, boxes, std::move(translate)));
}

}  // namespace kalvo
