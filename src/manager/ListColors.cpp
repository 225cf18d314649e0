/*
 * Maps a download's list icon to its row colour. ColorSlotOf groups the image indices into five
 * colour slots. ImageIndexToColor then reads that slot's key for the current theme from the
 * "Options" settings. When the key is absent, it falls back to the default table of that theme.
 */
#include "manager/ListColors.h"

#include "core/ReportError.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

namespace kalvo {

namespace {

// Position in key::kColorSuffixes of the colour that an image index selects.
enum ColorSlot { kDownloadingSlot = 1, kPausedSlot = 2, kDoneSlot = 3, kErrorSlot = 4, kOtherSlot = 5 };

// Contacting shares the downloading colour, and scheduled and queued share the paused colour. An
// unlisted index gets the "other" slot, so slot 0 of the tables is never chosen here.
ColorSlot ColorSlotOf(int imageIndex)
{
    switch (imageIndex) {
    case ImageContacting:
    case ImageDownloading: return kDownloadingSlot;
    case ImageDone: return kDoneSlot;
    case ImageError: return kErrorSlot;
    case ImagePaused:
    case ImageScheduled:
    case ImageQueued: return kPausedSlot;
    default: return kOtherSlot;
    }
}

}  // namespace

Color ImageIndexToColor(int imageIndex)
{
    Color result = 0;
    Contain("function ImageIndexToColor(ImageIndex : integer): TColor", [&] {
        const int32_t theme = ReadSetting(setting::ColorTheme);
        const ColorSlot slot = ColorSlotOf(imageIndex);
        // Only theme 1 uses the Kalvo defaults; any other theme value uses the standard ones.
        // Example: ImageQueued in theme 1 falls back to kKalvoColorDefaults[2].
        const int32_t fallback = theme == 1 ? key::kKalvoColorDefaults[slot] : key::kStandardColorDefaults[slot];
        result = Color(ReadInteger(section::Options, key::ColorKey(theme, key::kColorSuffixes[slot]), fallback));
    });
    return result;
}

}  // namespace kalvo
