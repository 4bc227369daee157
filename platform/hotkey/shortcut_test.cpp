/*
 * Table tests for reading, checking, naming and formatting shortcuts. The largest table goes
 * through normalize_shortcut, so it covers parsing, the rules and formatting together and compares
 * refusals word for word. The smaller tests look at what that text hides: key codes, values built
 * by hand, and the mapping from modifier bits. The tests share no state, so a table can take a new
 * row without touching the others.
 */
#include "platform/hotkey/shortcut.h"

#include <gtest/gtest.h>

namespace quelvorant::hotkey {
namespace {

// Must equal the message in parse_shortcut letter by letter, since payloads are compared whole.
constexpr std::string_view kEmptyPiece = R"(a "+" has nothing on one side (the =/+ key is spelled "Equal"))";
// check_shortcut puts the key's name and a space in front of this, so the cases do the same.
constexpr std::string_view kNeedsModifier = "types or moves something, so it needs a modifier (Ctrl, Alt, Shift or Win)";

// accepted decides which side of the result text is compared with.
struct Outcome {
    bool accepted;
    std::string text;  // the canonical text, or the InvalidShortcut payload
};
Outcome ok(std::string_view text) { return {true, std::string(text)}; }
// Copies the payload, so the table can pass views of strings joined on the spot.
Outcome refused(std::string_view payload) { return {false, std::string(payload)}; }

TEST(Shortcut, NormalizeTable) {
    // The text of a refusal is the trimmed input, a colon and the reason. Blank input has the
    // reason alone.
    struct Case {
        std::string_view input;
        Outcome expected;
    };
    // Some rows look alike but take different paths. "Ctrl+F" is the letter, "Ctrl+f024" the
    // function key F24. "AltGr" is refused by its own message only as a whole word; in "laltgr"
    // the rest after "l" is no modifier, so it ends as an unknown key. "LeftWin+L" and
    // "Ctrl+Shift+Alt+Del" are answered with fixed sentences, which don't repeat the side or the
    // extra Shift.
    const Case cases[] = {
        // Spellings of the default shortcut.
        {"Ctrl+Win", ok("Ctrl+Win")},
        {"ctrl + win", ok("Ctrl+Win")},
        {"Win+Ctrl", ok("Ctrl+Win")},
        {"CONTROL+super", ok("Ctrl+Win")},
        {"ctl+cmd", ok("Ctrl+Win")},
        // Sides, white space and underscores.
        {"  Left Ctrl + Space \t", ok("LeftCtrl+Space")},
        {"\u3000left_ctrl+space\u00a0", ok("LeftCtrl+Space")},
        {"LEFTCTRL+Space", ok("LeftCtrl+Space")},
        {"r_alt+F13", ok("RightAlt+F13")},
        {"lalt+rshift+lwin+rctrl+k", ok("RightCtrl+LeftAlt+RightShift+LeftWin+K")},
        {"RightOption+Meta+7", ok("RightAlt+Win+7")},
        // Keys.
        {"numpad 5+ctrl", ok("Ctrl+Num5")},
        {"Ctrl+num0", ok("Ctrl+Num0")},
        {"Ctrl+del", ok("Ctrl+Delete")},
        {"Ctrl+=", ok("Ctrl+Equal")},
        {"Ctrl+plus", ok("Ctrl+Equal")},
        {"Ctrl+Shift+F13", ok("Ctrl+Shift+F13")},
        {"Ctrl+f024", ok("Ctrl+F24")},
        {"Ctrl+F", ok("Ctrl+F")},
        {"Alt+num*", ok("Alt+NumMultiply")},
        {"Alt+num-", ok("Alt+NumSubtract")},
        {"Alt+NumPad Divide", ok("Alt+NumDivide")},
        {"Ctrl+`", ok("Ctrl+Backquote")},
        {"Ctrl+\\", ok("Ctrl+Backslash")},
        {"Ctrl+'", ok("Ctrl+Quote")},
        {"Ctrl+.", ok("Ctrl+Period")},
        {"Ctrl+left", ok("Ctrl+Left")},
        {"Ctrl+ArrowRight", ok("Ctrl+Right")},
        {"Ctrl+pgdn", ok("Ctrl+PageDown")},
        {"Ctrl+oem8", ok("Ctrl+Oem8")},
        {"Ctrl+oem102", ok("Ctrl+IntlBackslash")},
        {"Win+apps", ok("Win+Menu")},
        // Empty text and empty pieces.
        {"", refused("the shortcut is empty")},
        {"   \n ", refused("the shortcut is empty")},
        {"Ctrl+", refused("Ctrl+: " + std::string(kEmptyPiece))},
        {"+", refused("+: " + std::string(kEmptyPiece))},
        {"Ctrl++A", refused("Ctrl++A: " + std::string(kEmptyPiece))},
        {"Ctrl+ +A", refused("Ctrl+ +A: " + std::string(kEmptyPiece))},
        // Modifier-only shortcuts.
        {"Shift", ok("Shift")},
        {"RightAlt", ok("RightAlt")},
        {"Ctrl+Shift", ok("Ctrl+Shift")},
        // Keys alone.
        {"F5", ok("F5")},
        {"Pause", ok("Pause")},
        {"capslock", ok("CapsLock")},
        {"prtsc", ok("PrintScreen")},
        {"Insert", ok("Insert")},
        {"Menu", ok("Menu")},
        {"scrlk", ok("ScrollLock")},
        {"Space", refused("Space: Space " + std::string(kNeedsModifier))},
        {"a", refused("a: A " + std::string(kNeedsModifier))},
        {"F0", refused("F0: unknown key \"F0\"")},
        {"Ctrl+F25", refused("Ctrl+F25: unknown key \"F25\"")},
        {"Ctrl+Num10", refused("Ctrl+Num10: unknown key \"Num10\"")},
        {"Ctrl+Hyper Key", refused("Ctrl+Hyper Key: unknown key \"Hyper Key\"")},
        // Shift with a typing key.
        {"Shift+a", refused("Shift+a: Shift+A types a capital A, so it needs Ctrl, Alt or Win as well")},
        {"LeftShift+z", refused("LeftShift+z: LeftShift+Z types a capital Z, so it needs Ctrl, Alt or Win as well")},
        {"Shift+Space", refused("Shift+Space: Shift+Space types or moves something, so it needs Ctrl, Alt or Win as well")},
        {"Shift+F3", ok("Shift+F3")},
        {"Shift+Insert", ok("Shift+Insert")},
        // Keys Windows keeps.
        {"Win+L", refused("Win+L: Win+L locks Windows and can't be intercepted")},
        {"LeftWin+L", refused("LeftWin+L: Win+L locks Windows and can't be intercepted")},
        {"Ctrl+Win+L", ok("Ctrl+Win+L")},
        {"Shift+Win+L", ok("Shift+Win+L")},
        {"Ctrl+Alt+Delete", refused("Ctrl+Alt+Delete: Ctrl+Alt+Delete belongs to Windows and can't be intercepted")},
        {"Ctrl+Shift+Alt+Del",
         refused("Ctrl+Shift+Alt+Del: Ctrl+Alt+Delete belongs to Windows and can't be intercepted")},
        {"RCtrl+LAlt+Win+Del",
         refused("RCtrl+LAlt+Win+Del: Ctrl+Alt+Delete belongs to Windows and can't be intercepted")},
        {"Alt+Delete", ok("Alt+Delete")},
        // Escape cancels.
        {"Ctrl+Esc", refused("Ctrl+Esc: Escape cancels a dictation, so it can't start one")},
        {"Escape", refused("Escape: Escape cancels a dictation, so it can't start one")},
        // AltGr.
        {"AltGr+A",
         refused("AltGr+A: AltGr is Left Ctrl plus Right Alt on Windows: record the shortcut instead of typing it")},
        {"Ctrl+RightAlt+A", ok("Ctrl+RightAlt+A")},
        {"Ctrl+laltgr", refused("Ctrl+laltgr: unknown key \"laltgr\"")},
        // Repeats.
        {"Ctrl+LCtrl", refused("Ctrl+LCtrl: Ctrl appears twice")},
        {"win+Super+A", refused("win+Super+A: Win appears twice")},
        {"Ctrl+A+B", refused("Ctrl+A+B: a shortcut has one key besides its modifiers, not both A and B")},
        {"Ctrl+Space+Enter", refused("Ctrl+Space+Enter: a shortcut has one key besides its modifiers, not both Space and Enter")},
        // The first refusal from the left wins.
        {"Foo+Ctrl+Ctrl", refused("Foo+Ctrl+Ctrl: unknown key \"Foo\"")},
        {"Ctrl+Ctrl+Foo", refused("Ctrl+Ctrl+Foo: Ctrl appears twice")},
    };
    for (const auto& c : cases) {
        const auto result = normalize_shortcut(c.input);
        if (c.expected.accepted) {
            // ASSERT leaves the test here because the next line dereferences the result. The
            // streamed part runs only on failure, so error() isn't called on a result that holds a
            // value.
            ASSERT_TRUE(result.has_value()) << c.input << " -> " << result.error().display();
            EXPECT_EQ(*result, c.expected.text) << c.input;
            // The canonical text reads back as itself.
            EXPECT_EQ(normalize_shortcut(*result), *result) << c.input;
        } else {
            // The reverse of the branch above: *result is streamed only when there is a value
            // after all, and the lines below may then rely on error().
            ASSERT_FALSE(result.has_value()) << c.input << " -> " << *result;
            EXPECT_EQ(result.error().kind(), platform::PlatformError::Kind::InvalidShortcut) << c.input;
            EXPECT_EQ(result.error().text(), c.expected.text) << c.input;
        }
    }
}

TEST(Shortcut, ParsedValues) {
    const auto parsed = parse_shortcut("LeftCtrl+Space");
    ASSERT_TRUE(parsed.has_value());
    // The defaulted comparison covers all five fields, so a modifier set by mistake would fail
    // here as well as a wrong key.
    EXPECT_EQ(*parsed, (Shortcut{.key = 0x20, .ctrl = ModifierSide::Left}));

    const auto default_shortcut = parse_shortcut("Ctrl+Win");
    ASSERT_TRUE(default_shortcut.has_value());
    EXPECT_EQ(*default_shortcut, (Shortcut{.ctrl = ModifierSide::Either, .win = ModifierSide::Either}));

    // The two ends of the function-key run: 0x6F + 1 and 0x6F + 24.
    EXPECT_EQ(parse_shortcut("Ctrl+F1")->key, 0x70);
    EXPECT_EQ(parse_shortcut("Ctrl+F24")->key, 0x87);
    // The numpad digits start at 0x60, so 9 gives 0x69. The digit row in the next line uses ASCII
    // instead, where 0 is 0x30.
    EXPECT_EQ(parse_shortcut("Ctrl+num9")->key, 0x69);
    EXPECT_EQ(parse_shortcut("Ctrl+0")->key, 0x30);
    EXPECT_EQ(parse_shortcut("Ctrl+IntlBackslash")->key, 0xE2);
    // parse_shortcut gives the bare reason; putting the input in front is the work of
    // normalize_shortcut.
    EXPECT_EQ(parse_shortcut("  ").error(), "the shortcut is empty");
}

// Calls check_shortcut with values built by hand. That reaches cases which no text produces, such
// as a shortcut with no fields set, or key 0x6C, which has no spelling.
TEST(Shortcut, CheckTable) {
    struct Case {
        Shortcut shortcut;
        // Absent means that the shortcut must be accepted.
        std::optional<std::string_view> reason;
    };
    // 0x87 (F24) and 0x13 (Pause) may stand alone, and 0x91 (ScrollLock) passes with Shift for the
    // same reason. The rows with sides show that Win+L and Ctrl+Alt+Delete are refused whichever
    // of the two keys is held.
    const Case cases[] = {
        {Shortcut{}, "the shortcut has no keys"},
        {Shortcut{.win = ModifierSide::Right}, std::nullopt},
        {Shortcut{.key = 0x1B, .ctrl = ModifierSide::Either}, "Escape cancels a dictation, so it can't start one"},
        {Shortcut{.key = 0x41}, "A types or moves something, so it needs a modifier (Ctrl, Alt, Shift or Win)"},
        {Shortcut{.key = 0x6C}, "VK6C types or moves something, so it needs a modifier (Ctrl, Alt, Shift or Win)"},
        {Shortcut{.key = 0x87}, std::nullopt},
        {Shortcut{.key = 0x13}, std::nullopt},
        {Shortcut{.key = 0x91, .shift = ModifierSide::Left}, std::nullopt},
        {Shortcut{.key = 0x4C, .win = ModifierSide::Right}, "Win+L locks Windows and can't be intercepted"},
        {Shortcut{.key = 0x2E, .ctrl = ModifierSide::Right, .alt = ModifierSide::Left},
         "Ctrl+Alt+Delete belongs to Windows and can't be intercepted"},
    };
    for (const auto& c : cases) {
        const auto checked = check_shortcut(c.shortcut);
        if (c.reason) {
            ASSERT_FALSE(checked.has_value()) << *c.reason;
            EXPECT_EQ(checked.error(), *c.reason);
        } else {
            // error() is streamed only when the check has failed, so it isn't read from an
            // accepted result.
            EXPECT_TRUE(checked.has_value()) << format_shortcut(c.shortcut) << ": " << checked.error();
        }
    }
}

TEST(Shortcut, KeyNames) {
    struct Case {
        std::uint16_t virtual_key;
        std::string_view name;
    };
    // Takes the edges of the computed ranges: 0x60 and 0x69 for numpad digits, 0x70 and 0x87 for
    // function keys. 0x6C lies between named numpad keys but has no row, and 0x88 is one past F24,
    // so both fall back to hex. 0x1234 shows that the padding to two digits doesn't cut longer
    // codes.
    const Case cases[] = {
        {0x37, "7"},        {0x4B, "K"},         {0x20, "Space"},     {0x0D, "Enter"},
        {0x1B, "Escape"},   {0x60, "Num0"},      {0x69, "Num9"},      {0x6A, "NumMultiply"},
        {0x70, "F1"},       {0x87, "F24"},       {0xBB, "Equal"},     {0xE2, "IntlBackslash"},
        {0x6C, "VK6C"},     {0x07, "VK07"},      {0x88, "VK88"},      {0x1234, "VK1234"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_name(c.virtual_key), c.name) << c.virtual_key;
    // Message-only names do not read back.
    EXPECT_EQ(parse_shortcut("Ctrl+VK6C").error(), "unknown key \"VK6C\"");
}

TEST(Shortcut, NormalizePart) {
    struct Case {
        std::string_view piece;
        std::string_view normalized;
    };
    // White space goes from the middle of a piece as well as from its ends, including the wide and
    // no-break spaces in the fourth row. The last rows need real Unicode lower-casing; an ASCII
    // fold would leave them as they are.
    const Case cases[] = {
        {"Left Ctrl", "leftctrl"},
        {"left_ctrl", "leftctrl"},
        {"LEFTCTRL", "leftctrl"},
        {"\u2003R\u00a0Alt\u3000", "ralt"},
        {"ÄÖÜ", "äöü"},
        {"\u0130", "i\u0307"},  // full mapping: one character becomes two
        {"\u212A", "k"},        // Kelvin sign
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_shortcut_part(c.piece), c.normalized) << c.piece;
    // Follows the same sign through the entire path: it folds to a plain k, which key_of turns
    // into 0x4B and format_shortcut prints as K.
    EXPECT_EQ(normalize_shortcut("Ctrl+\u212A").value(), "Ctrl+K");
}

TEST(Shortcut, FromModifierBits) {
    struct Case {
        std::uint8_t bits;
        std::string_view text;
    };
    // 0x01 and 0x02 are the two Ctrl bits, so 0x03 holds both and names no side; 0x0C does the
    // same for Alt. 0x41 and 0x42 add one Win bit, and with two kinds held the side of Ctrl is
    // dropped. 0x31 is one Ctrl bit plus both Shift bits.
    const Case cases[] = {
        {0x01, "LeftCtrl"}, {0x02, "RightCtrl"}, {0x03, "Ctrl"},     {0x08, "RightAlt"},
        {0x0C, "Alt"},      {0x41, "Ctrl+Win"},  {0x42, "Ctrl+Win"}, {0x31, "Ctrl+Shift"},
    };
    // The cast makes a failure print the bits as a number; a uint8_t would be streamed as a
    // character.
    for (const auto& c : cases) EXPECT_EQ(format_shortcut(shortcut_from_modifier_bits(c.bits)), c.text) << int(c.bits);
}

}  // namespace
}  // namespace quelvorant::hotkey
