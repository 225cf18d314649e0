/*
 * Stores and restores window places in settings, one section per window, named from its objectName
 * trimmed by TrimFormName. ReadFormPosition and WriteFormPosition map a TFormPosition to six keys;
 * SavePosition and LoadPosition apply them to a QWidget, and KeptOnScreen decides whether a window
 * lying off the primary screen is moved back.
 */
#include "ui/FormPosition.h"

#include "platform/Registry.h"
#include "platform/SettingsKeys.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace kalvo {

namespace {

std::string SectionOf(const std::string& formName)
{
    return TrimFormName(formName) + section::PositionSuffix;
}

}  // namespace

std::string TrimFormName(const std::string& name)
{
    std::string result = name;
    // Names shorter than four characters are searched whole, and an emptied name stops the loop
    // before pop_back. Example: "Form_Download_2" loses "2" and "_" and stops at "Form_Download".
    while (result.substr(result.size() < 4 ? 0 : result.size() - 4).find('_') != std::string::npos)
        result.pop_back();
    return result;
}

TFormPosition ReadFormPosition(const std::string& formName, const QRect& fallback)
{
    const std::string section = SectionOf(formName);
    TFormPosition position;
    // Each key falls back on its own, so a section missing only Width still gives the stored Top,
    // Left and Height.
    const int top = ReadInteger(section, "Top", fallback.top());
    const int left = ReadInteger(section, "Left", fallback.left());
    const int height = ReadInteger(section, "Height", fallback.height());
    const int width = ReadInteger(section, "Width", fallback.width());
    position.Geometry = QRect(left, top, width, height);
    position.Maximized = ReadBool(section, "Maximized", false);
    position.Minimized = ReadBool(section, "Minimized", false);
    return position;
}

void WriteFormPosition(const std::string& formName, const TFormPosition& position)
{
    const std::string section = SectionOf(formName);
    SettingsWriteBatch batch;
    // Geometry is left untouched while maximized or minimized, keeping the last normal size.
    if (!position.Maximized && !position.Minimized) {
        WriteInteger(section, "Top", position.Geometry.top());
        WriteInteger(section, "Left", position.Geometry.left());
        WriteInteger(section, "Height", position.Geometry.height());
        WriteInteger(section, "Width", position.Geometry.width());
    }
    WriteBool(section, "Maximized", position.Maximized);
    // Both flags are never stored true: maximized wins.
    WriteBool(section, "Minimized", position.Minimized && !position.Maximized);
}

void SavePosition(const QWidget& form)
{
    const bool maximized = form.isMaximized();
    const bool minimized = form.isMinimized() && !maximized;
    // In those two states WriteFormPosition skips the geometry passed here.
    WriteFormPosition(form.objectName().toStdString(),
                      {maximized || minimized ? form.normalGeometry() : form.geometry(), maximized, minimized});
}

void LoadPosition(QWidget& form, const QRect& fallback)
{
    const TFormPosition position = ReadFormPosition(form.objectName().toStdString(), fallback);
    form.setGeometry(position.Geometry);
    // Position.Minimized is read but not applied.
    form.setWindowState(position.Maximized ? Qt::WindowMaximized : Qt::WindowNoState);
}

bool PositionStored(const QWidget& form)
{
    // A stored height of exactly 2 therefore also reads as not stored.
    return ReadInteger(SectionOf(form.objectName().toStdString()), "Height", 2) != 2;
}

QRect KeptOnScreen(const QRect& frame, const QRect& screen)
{
    // right() and bottom() are one short of the edge, hence the +1. Example on (0,0,1920,1080): a
    // frame at left 1920 is off; one at left 1900 is kept.
    const bool off = frame.left() >= screen.right() + 1 || frame.top() >= screen.bottom() + 1 ||
                     frame.right() + 1 <= screen.left() || frame.bottom() + 1 <= screen.top();
    return off ? QRect(screen.topLeft() + QPoint(1, 1), frame.size()) : frame;
}

void MakeSureFormIsOnScreen(QWidget& form)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Full screen geometry, not the available area; the window is only moved, never resized.
    const QRect kept = KeptOnScreen(form.geometry(), screen->geometry());
    if (kept != form.geometry())
        form.move(kept.topLeft());
}

}  // namespace kalvo
