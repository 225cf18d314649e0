// Translation files: header keys, entry lookup and the shipped German file.
#include "integration/Translator.h"

#include "core/Constants.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <gtest/gtest.h>

using namespace kalvo;

namespace {

class TranslatorTest : public test::TempDirTest {
protected:
    // A translator over a fresh folder holding one file with these lines.
    TTranslator& LoadLines(const std::string& content)
    {
        // Every call writes the same file name, so a second call replaces both the file and the
        // translator.
        WriteFile("lang/test.kvt", content);
        translator_ = std::make_unique<TTranslator>(PathOf("lang"));
        EXPECT_TRUE(translator_->LoadTranslation("test.kvt"));
        return *translator_;
    }
    std::unique_ptr<TTranslator> translator_;
};

TEST_F(TranslatorTest, HeaderKeysAnywhereInTheLineWithoutCase)
{
    struct Case {
        const char* name;
        std::string header;
        std::string language;
    } cases[] = {
        {"plain", "language=Deutsch\n", "Deutsch"},
        {"capital L", "Language=Deutsch\n", "Deutsch"},
        {"after a comment mark", "# LANGUAGE=Deutsch (Schweiz) \n", "Deutsch (Schweiz) "},
        {"last one counts", "language=First\nlanguage=Second\n", "Second"},
        {"CR LF endings", "language=Deutsch\r\n", "Deutsch"},
    };
    for (const Case& c : cases) {
        // A header key matches without case anywhere in a line. Its value runs to the line end,
        // keeping trailing spaces but dropping a CR, and a later line of the same key wins. The
        // end-marker line closes the header, and the lines after it become Strings.
        WriteFile("t.kvt", c.header + "# FILE INFO END\nDone\nFertig\n");
        TTranslation t(PathOf("t.kvt"));
        EXPECT_EQ(t.Language, c.language) << c.name;
        EXPECT_EQ(t.Strings, (std::vector<std::string>{"Done", "Fertig"})) << c.name;
    }
    // The Author value runs to the line end and so swallows comment=, while Comment is found
    // within the same line. A line with no key is skipped, and the end marker matches without
    // case.
    WriteFile("all.kvt",
              "Author=Anna comment=keeps going\nEMAIL=a@example.org\ndate=1.2.2003\nno key here\n# file info END\n");
    TTranslation t(PathOf("all.kvt"));
    EXPECT_EQ(t.Author, "Anna comment=keeps going");
    EXPECT_EQ(t.Comment, "keeps going");
    EXPECT_EQ(t.EMail, "a@example.org");
    EXPECT_EQ(t.Date, "1.2.2003");
    EXPECT_TRUE(t.Strings.empty());
    EXPECT_EQ(t.FileName, PathOf("all.kvt"));
}

TEST_F(TranslatorTest, FileWithoutHeaderEndIsAllEntries)
{
    // Without the end marker there is no header, so the language line stays an entry and Language
    // is empty.
    WriteFile("t.kvt", "language=Deutsch\nDone\nFertig\n");
    TTranslation t(PathOf("t.kvt"));
    EXPECT_EQ(t.Language, "");
    EXPECT_EQ(t.Strings, (std::vector<std::string>{"language=Deutsch", "Done", "Fertig"}));
    // A missing file yields no entries, and Translate returns its input unchanged.
    TTranslation missing(PathOf("missing.kvt"));
    EXPECT_TRUE(missing.Strings.empty());
    EXPECT_EQ(missing.Translate("Done"), "Done");
}

TEST_F(TranslatorTest, TranslateLooksUpWholeLinesWithoutCase)
{
    // Lookup scans every line, translations included. A match returns the next line trimmed, or
    // the text itself when that line is blank or absent.
    TTranslator& t = LoadLines("# FILE INFO END\n"
                               "done\n  Fertig  \n"
                               "Blank\n\n"
                               "Paused\nQueued\nQueued\nWartend\n"
                               "File\nDatei\n"
                               "Größe\nSize\n"
                               "Last\n");
    // Case folding here leaves ß alone, so GRÖSSE misses Größe while größe finds it.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Done", "Fertig"},                            // case does not matter; the translation is trimmed
        {"DONE", "Fertig"},     {"Blank", "Blank"},    // an empty translation keeps the English text
        {"Paused", "Queued"},   {"Queued", "Queued"},  // the earlier line (a translation) is found first
        {"&File", "&File"},                            // accelerator marks are part of the text
        {"File", "Datei"},      {"GRÖSSE", "GRÖSSE"},  // no match: only whole lines compare
        {"größe", "Size"},      {"Last", "Last"},      // the last line has no translation
        {"Missing", "Missing"}, {"", ""},              // never matched with a blank line
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.Translate(c.text), c.expected) << c.text;
}

TEST_F(TranslatorTest, LoadingAndListingTranslations)
{
    // The constructor creates the missing folder, and Folder() ends with a slash.
    TTranslator t(PathOf("new/folder"));
    EXPECT_EQ(t.Folder(), PathOf("new/folder") + "/");
    EXPECT_TRUE(QFileInfo(QString::fromStdString(PathOf("new/folder"))).isDir());
    EXPECT_TRUE(t.GetTranslations().empty());
    EXPECT_EQ(t.Translate("Done"), "Done");  // English without a translation

    WriteFile("new/folder/de.kvt", "language=Deutsch\n# FILE INFO END\nDone\nFertig\n");
    WriteFile("new/folder/fr.kvt", "language=Français\n# FILE INFO END\nDone\nTerminé\n");
    WriteFile("new/folder/plain.kvt", "Done\nKlaar\n");
    WriteFile("new/folder/notes.txt", "language=Ignored\n# FILE INFO END\n");
    // Only .kvt files are listed, as language, tab, file name; a file without a header gives an
    // empty language.
    std::vector<std::string> list = t.GetTranslations();
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<std::string>{"\tplain.kvt", "Deutsch\tde.kvt", "Français\tfr.kvt"}));

    EXPECT_TRUE(t.LoadTranslation("de.kvt"));
    EXPECT_EQ(t.Translate("Done"), "Fertig");
    // A failed load, from a missing file or an empty name, keeps the active translation.
    EXPECT_FALSE(t.LoadTranslation("missing.kvt"));
    EXPECT_FALSE(t.LoadTranslation(""));
    EXPECT_EQ(t.Translate("Done"), "Fertig");  // the active translation stays
    EXPECT_TRUE(t.LoadTranslation("fr.kvt"));
    EXPECT_EQ(t.Translate("Done"), "Terminé");
    ASSERT_NE(t.Active(), nullptr);
    EXPECT_EQ(t.Active()->Language, "Français");
}

// The shipped German file: every English text of a pair finds its own
// translation (no translation shadows a later English text) and the status
// texts stay distinct once translated.
TEST(ShippedTranslationTest, GermanFileCoversStatusTextsAndConstants)
{
    const std::string folder = std::string(KALVO_SOURCE_DATA_DIR) + "/Translations";
    TTranslator t(folder);
    std::vector<std::string> list = t.GetTranslations();
    ASSERT_NE(std::find(list.begin(), list.end(), "Deutsch\tDeutsch.kvt"), list.end());
    ASSERT_TRUE(t.LoadTranslation("Deutsch.kvt"));
    const std::vector<std::string>& lines = t.Active()->Strings;
    // The file alternates English text and translation, so the entry count must be even.
    ASSERT_EQ(lines.size() % 2, 0u);
    // Each English line must give its own pair. A translation that equals a later English line
    // without case would be found first and shadow it.
    for (size_t i = 0; i + 1 < lines.size(); i += 2)
        EXPECT_EQ(t.Translate(lines[i]), lines[i + 1]) << lines[i];

    std::vector<std::string> translated;
    // Every status must change when translated. After sorting, adjacent_find finds no equal
    // neighbours, so no two statuses share a German form.
    for (const std::string_view s : StatusEnglishForms) {
        translated.push_back(t.Translate(std::string(s)));
        EXPECT_NE(translated.back(), s) << s;
    }
    std::sort(translated.begin(), translated.end());
    EXPECT_EQ(std::adjacent_find(translated.begin(), translated.end()), translated.end());
    for (const char* s :
         {"Yes", "No", "Unknown", "All", "Categories", "History", "24 Hours", "7 Days", "30 Days", "Today",
          "Thank you for using", "a free download manager that's really good! You can find it at:", "Ready"})
        EXPECT_NE(t.Translate(s), s) << s;
}

class StartupTranslationTest : public test::IsolatedTest {};

TEST_F(StartupTranslationTest, ConfiguredLanguageIsLoadedAndFillsTheConstants)
{
    WriteFile("lang/de.kvt", "language=Deutsch\n# FILE INFO END\nDone\nFertig\nYes\nJa\n");
    TTranslator translator(PathOf("lang"));
    // Loading needs both the file key and a language other than English; otherwise nothing loads
    // and the call returns false.
    EXPECT_FALSE(LoadConfiguredTranslation(translator));  // nothing configured: English

    WriteString(section::Options, key::TranslationFile, "de.kvt");
    EXPECT_FALSE(LoadConfiguredTranslation(translator));  // the language still says English
    // Active stays null while nothing has loaded.
    EXPECT_EQ(translator.Active(), nullptr);

    WriteString(section::Options, key::CurrentLanguage, "Deutsch");
    ASSERT_TRUE(LoadConfiguredTranslation(translator));
    // InitTranslatedConstants writes global constants that later readers see, and
    // UntranslateStatus maps a German status back to English.
    InitTranslatedConstants(translator);
    EXPECT_EQ(StatusDone, "Fertig");
    EXPECT_EQ(TextYes, "Ja");
    EXPECT_EQ(StatusPaused, "Paused");  // no entry: the English form
    EXPECT_EQ(UntranslateStatus("Fertig"), "Done");

    WriteString(section::Options, key::TranslationFile, "gone.kvt");
    TTranslator english(PathOf("lang"));
    EXPECT_FALSE(LoadConfiguredTranslation(english));  // a vanished file leaves English
    InitTranslatedConstants(english);
    // The constants are global, so only running InitTranslatedConstants again with the English
    // translator puts Done back.
    EXPECT_EQ(StatusDone, "Done");
}

}  // namespace
