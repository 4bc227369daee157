#pragma once
// The controller's ports over the real platform layer: the microphone, the
// shortcut listener and recorder, paste and the clipboard, and the windows.
// On other systems the platform's own stand-ins answer (no devices, no hook,
// no windows).

#include <functional>
#include <memory>

#include "app/controller/ports.h"

namespace quelvorant::app {

std::shared_ptr<Microphone> make_system_microphone();

// `recording_pending` reads the page's slot of the pending shortcut recording.
std::shared_ptr<ShortcutListeners> make_system_shortcut_listeners(std::function<bool()> recording_pending);

std::shared_ptr<Paste> make_system_paste();

std::shared_ptr<Foreground> make_system_foreground();

}  // namespace quelvorant::app
