#pragma once
// The messages between the program's long-lived threads: the controller's inbox
// (`ControllerMessage`), the engine worker's requests (`EngineRequest`) and the
// sound thread's requests (`SoundRequest`).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/sounds/sound_player.h"
#include "core/channel.h"
#include "core/payloads.h"
#include "platform/hotkey/chord_machine.h"
#include "platform/hotkey/recorder.h"

namespace quelvorant::app {

// ---- Controller inbox ----------------------------------------------------------------

namespace message {

struct Hotkey {
    hotkey::HotkeyEvent event;
};
struct ToggleDictation {};
struct CancelDictation {};
struct FinishDictation {};
// The engine worker's answer for one dictation: the text, or an error message.
struct Transcribed {
    std::expected<std::string, std::string> result;
    std::uint64_t id = 0;
};
struct ReinstallShortcut {};
struct StartShortcutRecording {
    Sender<hotkey::RecordingUpdate> reply;
    std::uint64_t timeout_ms = 0;
};
struct StopShortcutRecording {};
struct DeliverHeld {};
struct MicTestOn {};
struct MicTestOff {};
struct GiveFocusBack {};
// The updater asks whether it may start the installer now.
struct MayInstall {
    ReplySender<bool> reply;
};
struct InstallerFailed {};
// Quit was chosen: a dictation recording ends and nothing more is pasted; the reply
// comes once every take has been transcribed into the held texts, or their time ran out.
// The program then ends through `Quit`.
struct FinishBeforeQuit {
    ReplySender<std::monostate> reply;
};
// The program is ending: the paste under way finishes, nothing more is pasted, and
// the texts still held go on the clipboard; the reply comes once they are there.
struct Quit {
    ReplySender<std::monostate> reply;
};
// The user copied the last dictation from the tray or the page: the texts it
// held, which had reached neither the app nor the clipboard, are delivered now.
struct DictationCopied {
    std::string text;
};

}  // namespace message

// The kinds in their fixed order.
using ControllerMessage =
    std::variant<message::Hotkey, message::ToggleDictation, message::CancelDictation, message::FinishDictation,
                 message::Transcribed, message::ReinstallShortcut, message::StartShortcutRecording,
                 message::StopShortcutRecording, message::DeliverHeld, message::MicTestOn, message::MicTestOff,
                 message::GiveFocusBack, message::MayInstall, message::InstallerFailed, message::Quit,
                 message::FinishBeforeQuit, message::DictationCopied>;

// ---- Engine worker ---------------------------------------------------------------------

namespace engine_request {

struct LoadSelected {};
// Drop the model with this id so its file can be deleted; the reply comes whatever happened.
struct Unload {
    std::string id;
    ReplySender<std::monostate> reply;
};
struct Prewarm {};
struct Transcribe {
    std::vector<float> samples;  // mono, 16 kHz
    std::vector<std::string> vocabulary;
    std::optional<std::string> language;
    std::uint64_t id = 0;
};

}  // namespace engine_request

using EngineRequest = std::variant<engine_request::LoadSelected, engine_request::Unload, engine_request::Prewarm,
                                   engine_request::Transcribe>;

// The engine state as the status shows it.
using ModelState = ModelStatus::State;

// ---- Sound thread ----------------------------------------------------------------------

using SoundRequest = sounds::SoundRequest;

}  // namespace quelvorant::app
