/*
 * Three helpers for dialog pages whose settings are not one control per key: colour themes, the
 * language list and scheduler times. Each holds references to controls built elsewhere, wires
 * their signals in its constructor, fills them from section Options, and writes them back in
 * Store. TThemeColors reloads its six colour boxes whenever the theme changes and enables a reset
 * button that restores a theme's defaults. TLanguageChoice lists the translator's files and shows
 * one file's details. TScheduleTimes maps half-hour list indices and dates to their stored keys.
 */
#include "ui/ConfigurationParts.h"

#include "integration/Translator.h"
#include "manager/DateTimeText.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"
#include "ui/ConfigurationRules.h"
#include "ui/QtText.h"
#include "widgets/ColorBox.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTime>

namespace kalvo {

namespace {

const std::array<int32_t, 6>& ThemeDefaults(int theme)
{
    // Theme 1 has its own defaults. Every other index, the custom theme included, falls back to
    // the standard colours.
    return theme == 1 ? key::kKalvoColorDefaults : key::kStandardColorDefaults;
}

constexpr int kCustomTheme = 2;

}  // namespace

// --- Colour themes ----------------------------------------------------------------

TThemeColors::TThemeColors(QComboBox& theme, const std::array<TColorBox*, 6>& boxes, QPushButton& reset)
    : theme_(theme), boxes_(boxes), reset_(reset)
{
    // Switching theme reloads the boxes from that theme's stored keys, so unsaved edits made under
    // the previous theme are dropped.
    QObject::connect(&theme_, &QComboBox::currentIndexChanged, &reset_, [this] { ShowTheme(); });
    QObject::connect(&reset_, &QPushButton::clicked, &reset_, [this] { Reset(); });
    for (TColorBox* box : boxes_)
        box->OnChanged = [this] { Changed(); };
}

void TThemeColors::ShowTheme()
{
    const int theme = theme_.currentIndex();
    bool allDefault = true;
    for (size_t i = 0; i < boxes_.size(); ++i) {
        const int32_t fallback = ThemeDefaults(theme)[i];
        const int32_t stored = ReadInteger(section::Options, key::ColorKey(theme, key::kColorSuffixes[i]), fallback);
        allDefault = allDefault && stored == fallback;
        boxes_[i]->SetValue(Color(stored));
    }
    // Reset is offered only for a built-in theme that has at least one colour differing from its
    // default.
    reset_.setEnabled(theme != kCustomTheme && !allDefault);
}

void TThemeColors::Changed()
{
    // Any edit enables reset without comparing against the defaults, except under the custom
    // theme, which has no defaults of its own.
    reset_.setEnabled(theme_.currentIndex() != kCustomTheme);
}

void TThemeColors::Reset()
{
    // Only the boxes change. Nothing is written until Store.
    for (size_t i = 0; i < boxes_.size(); ++i)
        boxes_[i]->SetValue(Color(ThemeDefaults(theme_.currentIndex())[i]));
    reset_.setEnabled(false);
}

void TThemeColors::Store() const
{
    const int theme = theme_.currentIndex();
    // Colours are written under the keys of the theme selected at that moment.
    for (size_t i = 0; i < boxes_.size(); ++i)
        WriteInteger(section::Options, key::ColorKey(theme, key::kColorSuffixes[i]), int32_t(boxes_[i]->Value()));
}

// --- Language ---------------------------------------------------------------------

TLanguageChoice::TLanguageChoice(QComboBox& languages, const TLabels& labels, const TTranslator& translator)
    : languages_(languages), labels_(labels), translator_(translator)
{
    languages_.setMaxVisibleItems(15);
    QObject::connect(&languages_, &QComboBox::currentIndexChanged, &languages_, [this] { ShowDetails(); });
}

void TLanguageChoice::Load()
{
    // Blocking signals keeps clear() and addItem() from calling ShowDetails once per item. It is
    // called once explicitly at the end.
    const QSignalBlocker quiet(languages_);
    languages_.clear();
    languages_.addItem(Q(std::string(DefaultLanguage)), QString());
    for (const std::string& entry : translator_.GetTranslations()) {
        const size_t tab = entry.find('\t');
        // Entries are "name<tab>file". An entry without a tab gets an empty file name and shows no
        // details.
        languages_.addItem(Q(entry.substr(0, tab)), Q(tab == std::string::npos ? "" : entry.substr(tab + 1)));
    }
    // A stored name not in the list gives index -1, which leaves nothing selected.
    languages_.setCurrentIndex(languages_.findText(Q(ReadSetting(setting::CurrentLanguage))));
    ShowDetails();
}

void TLanguageChoice::ShowDetails()
{
    const QString file = languages_.currentData().toString();
    if (languages_.currentIndex() < 0 || file.isEmpty()) {
        for (QLabel* label : {labels_.Date, labels_.EMail, labels_.Comment})
            label->clear();
        // Index 0 is the built-in default language, which has no file. It shows the program as its
        // author.
        labels_.Author->setText(languages_.currentIndex() == 0 ? "Kalvo Downloader" : "");
        return;
    }
    const TTranslation translation(translator_.Folder() + file.toStdString());
    labels_.Date->setText(Q(translation.Date));
    labels_.Author->setText(Q(translation.Author));
    const QString mail = Q(translation.EMail).toHtmlEscaped();
    // The address is HTML-escaped before being placed into the mailto link.
    labels_.EMail->setText(mail.isEmpty() ? QString() : "<a href=\"mailto:" + mail + "\">" + mail + "</a>");
    labels_.Comment->setText(Q(translation.Comment));
}

void TLanguageChoice::Store() const
{
    if (languages_.currentIndex() < 0)
        return;
    // The shown name is stored. The file key is written only for entries that have a file, so
    // choosing the default keeps the previous file key.
    WriteString(section::Options, key::CurrentLanguage, languages_.currentText().toStdString());
    const QString file = languages_.currentData().toString();
    if (!file.isEmpty())
        WriteString(section::Options, key::TranslationFile, file.toStdString());
}

// --- Scheduler times --------------------------------------------------------------

TScheduleTimes::TScheduleTimes(QComboBox& start, QComboBox& end, QDateEdit& firstDay, QDateEdit& lastDay)
    : start_(start), end_(end), firstDay_(firstDay), lastDay_(lastDay)
{
    // Half hours need no seconds, whatever the regional short format holds.
    QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
    // For example, "HH:mm:ss" becomes "HH:mm".
    format.remove(QRegularExpression("[:.]ss"));
    for (QComboBox* list : {&start_, &end_})
        for (int i = 0; i < kScheduleTimes; ++i)
            list->addItem(QLocale::system().toString(QTime(i / 2, i % 2 * 30), format));
}

void TScheduleTimes::Load()
{
    start_.setCurrentIndex(ValidScheduleIndex(ReadInteger(section::Options, key::ScheduledStartTime, 0)));
    end_.setCurrentIndex(ValidScheduleIndex(ReadInteger(section::Options, key::ScheduledEndTime, 0)));
    const double now = NowDayCount();
    // Missing recurrence dates default to today.
    firstDay_.setDate(QtFromDayCount(ReadDateTime(section::Options, key::ScheduledRecurrence_StartTime, now)).date());
    lastDay_.setDate(QtFromDayCount(ReadDateTime(section::Options, key::ScheduledRecurrence_EndTime, now)).date());
}

void TScheduleTimes::Store() const
{
    const int start = ValidScheduleIndex(start_.currentIndex()), end = ValidScheduleIndex(end_.currentIndex());
    WriteInteger(section::Options, key::ScheduledStartTime, start);
    // Each time is stored twice, as its list index and as a time-of-day value derived from that
    // index.
    WriteDateTime(section::Options, key::StartTime, ScheduleTimeOfDay(start));
    WriteInteger(section::Options, key::ScheduledEndTime, end);
    WriteDateTime(section::Options, key::EndTime, ScheduleTimeOfDay(end));
    WriteDateTime(section::Options, key::ScheduledRecurrence_StartTime,
                  DayCountFromQt(QDateTime(firstDay_.date(), QTime(0, 0))));
    WriteDateTime(section::Options, key::ScheduledRecurrence_EndTime,
                  DayCountFromQt(QDateTime(lastDay_.date(), QTime(0, 0))));
}

}  // namespace kalvo
