// The options dialog's controls with rules beyond showing and storing one
// setting: the colour themes, the language choice and the scheduler's times.
#pragma once

#include <QString>

#include <array>
#include <functional>
#include <string>

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;

namespace kalvo {

class TColorBox;
class TTranslator;

// The theme list with its six colour boxes and "Reset". Choosing a theme
// shows its stored colours; "Reset" shows its defaults; OK stores the six
// colours under the keys of the theme then selected.
class TThemeColors {
public:
    TThemeColors(QComboBox& theme, const std::array<TColorBox*, 6>& boxes, QPushButton& reset);
    // Shows the colours of the theme the combo box selects.
    void ShowTheme();
    void Store() const;

private:
    void Reset();
    void Changed();
    QComboBox& theme_;
    std::array<TColorBox*, 6> boxes_;
    QPushButton& reset_;
};

// The language list ("English <default>" and every installed translation)
// with the chosen translation's details. Choosing only shows; OK stores
// CurrentLanguage and TranslationFile, and the main window loads it.
class TLanguageChoice {
public:
    struct TLabels {
        QLabel *Date, *Author, *EMail, *Comment;
    };
    TLanguageChoice(QComboBox& languages, const TLabels& labels, const TTranslator& translator);
    // Fills the list and selects the stored language (none when it is not installed).
    void Load();
    void Store() const;

private:
    void ShowDetails();
    QComboBox& languages_;
    TLabels labels_;
    const TTranslator& translator_;
};

// The scheduler's start and end lists (48 half hours in the regional short
// time format) and its two date pickers.
class TScheduleTimes {
public:
    TScheduleTimes(QComboBox& start, QComboBox& end, QDateEdit& firstDay, QDateEdit& lastDay);
    void Load();
    void Store() const;

private:
    QComboBox& start_;
    QComboBox& end_;
    QDateEdit& firstDay_;
    QDateEdit& lastDay_;
};

}  // namespace kalvo
