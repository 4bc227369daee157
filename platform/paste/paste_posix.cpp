// Without Windows there is no clipboard to paste through: the portable code
// and its tests link against these.
#include "platform/paste/paste.h"

namespace quelvorant::paste {

std::expected<PasteOutcome, platform::PlatformError> paste_text(std::string_view, bool, const GiveWay&) {
    return std::unexpected(platform::PlatformError::not_supported());
}
std::expected<PasteOutcome, platform::PlatformError> press_enter_only(const GiveWay&) {
    return std::unexpected(platform::PlatformError::not_supported());
}
std::expected<void, platform::PlatformError> copy_to_clipboard(std::string_view) {
    return std::unexpected(platform::PlatformError::not_supported());
}
std::expected<Left, platform::PlatformError> leave_on_clipboard(std::string_view, const GiveWay&) {
    return std::unexpected(platform::PlatformError::not_supported());
}
void restore_clipboard_now() {}
bool clipboard_restore_pending() { return false; }

}  // namespace quelvorant::paste
