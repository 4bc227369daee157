/*
 * Checks the display text, kind index and text ownership of PlatformError, and the escaping done
 * by quoted. Two of the tests loop over tables of cases; each row of the escaping table is checked
 * directly and again through an invalid_shortcut error. The tests share no state, so their order
 * does not matter.
 */
#include "platform/platform_error.h"

#include <gtest/gtest.h>

namespace quelvorant::platform {
namespace {

TEST(PlatformError, DisplayTexts) {
    struct Case {
        PlatformError error;
        std::string_view display;
        PlatformError::Kind kind;
    };
    // The row with an empty failed text shows that a display may be empty while the kind still
    // says Failed.
    const Case cases[] = {
        {PlatformError::not_supported(), "not supported on this operating system", PlatformError::Kind::NotSupported},
        {PlatformError::failed("the clipboard is busy"), "the clipboard is busy", PlatformError::Kind::Failed},
        {PlatformError::failed(""), "", PlatformError::Kind::Failed},
        {PlatformError::no_microphone(), "no microphone available", PlatformError::Kind::NoMicrophone},
        {PlatformError::no_sound(), "no sound from the microphone", PlatformError::Kind::NoSound},
        {PlatformError::invalid_shortcut("the shortcut is empty"), "invalid shortcut \"the shortcut is empty\"",
         PlatformError::Kind::InvalidShortcut},
        {PlatformError::recording_cancelled(), "shortcut recording cancelled", PlatformError::Kind::RecordingCancelled},
        {PlatformError::recording_timed_out(), "timed out waiting for a shortcut",
         PlatformError::Kind::RecordingTimedOut},
        {PlatformError::already_recording(), "a shortcut is already being recorded",
         PlatformError::Kind::AlreadyRecording},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.kind(), c.kind) << c.display;
    }
    // The kind's index is what callers test.
    EXPECT_EQ(static_cast<int>(PlatformError::Kind::InvalidShortcut), 4);
    // Adding or removing an enumerator ahead of AlreadyRecording shifts this index and so changes
    // what callers compare against.
    EXPECT_EQ(static_cast<int>(PlatformError::Kind::AlreadyRecording), 7);
}

TEST(PlatformError, QuotesTheInvalidShortcutPayloadOnOneLine) {
    struct Case {
        std::string_view payload;
        std::string_view quoted;
    };
    // Expected values are raw strings, so \n there is a backslash and a letter, while in the
    // payload it is a real line break. The NUL row passes its length, 7, because a string_view
    // made from the bare literal would end at the NUL.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {R"(unknown key "Hyper")", R"("unknown key \"Hyper\"")"},
        {R"(a\b)", R"("a\\b")"},
        {"line\nbreak", R"("line\nbreak")"},
        {"tab\there\rcr", R"("tab\there\rcr")"},
        {std::string_view("nul\0end", 7), R"("nul\0end")"},
        {"bell\x07", R"("bell\u{7}")"},
        {"del\x7f", R"("del\u{7f}")"},
        {"it's", R"("it's")"},
        {"Strg+Ä ü 日本", R"("Strg+Ä ü 日本")"},
        {"nbsp\u00a0zwsp\u200b", R"("nbsp\u{a0}zwsp\u{200b}")"},
        {"ls\u2028", R"("ls\u{2028}")"},
        {"bad\xff", R"("bad\xff")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoted(c.payload), c.quoted);
        // The error stores the payload as given and escapes it only on display, so the result is
        // the prefix plus the same quoted text.
        EXPECT_EQ(PlatformError::invalid_shortcut(std::string(c.payload)).display(),
                  "invalid shortcut " + std::string(c.quoted));
    }
}

TEST(PlatformError, OwnsItsText) {
    std::string text = "could not install the keyboard hook: denied";
    auto error = PlatformError::failed(text);
    // Emptying the caller's string proves the error holds its own copy: failed takes its argument
    // by value.
    text.clear();
    EXPECT_EQ(error.text(), "could not install the keyboard hook: denied");
    EXPECT_EQ(PlatformError::no_sound().text(), "");
}

}  // namespace
}  // namespace quelvorant::platform
