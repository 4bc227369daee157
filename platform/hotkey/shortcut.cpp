/*
 * Turns shortcut text into a value and back, and decides which shortcuts are allowed.
 * parse_shortcut cuts the text at each plus sign, folds each piece with normalize_shortcut_part,
 * looks it up first as a modifier and then as a key, and passes the finished value to
 * check_shortcut. normalize_shortcut adds format_shortcut to that, so different spellings end in
 * one canonical text. The lookup tables are constant, and nothing is kept between calls.
 */
#include "platform/hotkey/shortcut.h"

#include "core/unicode.h"
#include "platform/hotkey/key_event.h"

#include <array>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quelvorant::hotkey {
namespace {

// The values index kModifierNames, so a change of order here needs the same change there.
enum class Modifier : std::uint8_t { Ctrl, Alt, Shift, Win };

constexpr std::array<std::string_view, 4> kModifierNames{"Ctrl", "Alt", "Shift", "Win"};

// The words must be in the form normalize_shortcut_part yields: lower case, no spaces or
// underscores. Rows with fewer than seven words are padded with empty views.
struct ModifierWords {
    Modifier modifier;
    std::array<std::string_view, 7> words;
};

constexpr std::array<ModifierWords, 4> kModifierWords{{
    {Modifier::Ctrl, {"ctl", "ctrl", "control"}},
    {Modifier::Alt, {"alt", "opt", "option"}},
    {Modifier::Shift, {"shift"}},
    {Modifier::Win, {"win", "cmd", "meta", "logo", "super", "windows", "command"}},
}};

struct SidePrefix {
    std::string_view prefix;
    ModifierSide side;
};

constexpr std::array<SidePrefix, 4> kSidePrefixes{{
    {"left", ModifierSide::Left},
    {"right", ModifierSide::Right},
    {"l", ModifierSide::Left},
    {"r", ModifierSide::Right},
}};

// key_name shows name, and key_of accepts it in lower case next to the aliases. The aliases are
// compared as they stand, so they must be lower case already.
struct NamedKey {
    std::string_view name;
    std::uint16_t virtual_key;
    std::array<std::string_view, 5> aliases;
};

// An alias can't contain a plus sign, because parse_shortcut has split the text there before the
// lookup. The keys that carry one are reached by words such as "plus" and "numplus".
constexpr std::array<NamedKey, 38> kKeyTable{{
    {"Space", 0x20, {"spacebar"}},
    {"Enter", 0x0D, {"return"}},
    {"Tab", 0x09, {}},
    {"Backspace", 0x08, {"back", "bksp"}},
    {"Delete", 0x2E, {"del"}},
    {"Insert", 0x2D, {"ins"}},
    {"Home", 0x24, {}},
    {"End", 0x23, {}},
    {"PageUp", 0x21, {"pgup", "prior"}},
    {"PageDown", 0x22, {"pgdn", "pagedn", "next"}},
    {"Left", 0x25, {"leftarrow", "arrowleft"}},
    {"Up", 0x26, {"uparrow", "arrowup"}},
    {"Right", 0x27, {"rightarrow", "arrowright"}},
    {"Down", 0x28, {"downarrow", "arrowdown"}},
    {"Pause", 0x13, {"break", "pausebreak"}},
    {"ScrollLock", 0x91, {"scroll", "scrlk"}},
    {"CapsLock", 0x14, {"caps", "capital"}},
    {"PrintScreen", 0x2C, {"prtsc", "prtscn", "prtscr", "printscrn", "snapshot"}},
    {"Menu", 0x5D, {"apps", "contextmenu", "application"}},
    {"Escape", 0x1B, {"esc"}},
    {"NumMultiply", 0x6A, {"numpadmultiply", "num*"}},
    {"NumAdd", 0x6B, {"numpadadd", "numplus"}},
    {"NumSubtract", 0x6D, {"numpadsubtract", "num-", "numminus"}},
    {"NumDecimal", 0x6E, {"numpaddecimal", "num.", "numperiod"}},
    {"NumDivide", 0x6F, {"numpaddivide", "num/"}},
    {"Semicolon", 0xBA, {";"}},
    {"Equal", 0xBB, {"=", "equals", "plus"}},
    {"Comma", 0xBC, {","}},
    {"Minus", 0xBD, {"-"}},
    {"Period", 0xBE, {".", "dot"}},
    {"Slash", 0xBF, {"/"}},
    {"Backquote", 0xC0, {"`", "grave", "backtick", "tilde"}},
    {"BracketLeft", 0xDB, {"["}},
    {"Backslash", 0xDC, {"\\"}},
    {"BracketRight", 0xDD, {"]"}},
    {"Quote", 0xDE, {"'", "apostrophe"}},
    {"Oem8", 0xDF, {}},
    {"IntlBackslash", 0xE2, {"oem102"}},
}};

constexpr std::uint16_t kEscape = 0x1B;

// F1 to F24 lie in one run, so Fn is 0x6F + n: F1 is 0x70 and F24 is 0x87.
bool is_function_key(std::uint16_t key) { return key >= 0x70 && key <= 0x87; }

// Keys that neither type nor move anything, so they may go without a modifier.
bool is_standalone_key(std::uint16_t key) {
    // In the order listed: Pause, CapsLock, PrintScreen, Insert, Menu and ScrollLock.
    switch (key) {
        case 0x13: case 0x14: case 0x2C: case 0x2D: case 0x5D: case 0x91:
            return true;
        default:
            return is_function_key(key);
    }
}

bool is_letter(std::uint16_t key) { return key >= 0x41 && key <= 0x5A; }

// Gives a reference into the caller's shortcut, so parse_shortcut can test the field for a repeat
// and fill it in place.
std::optional<ModifierSide>& slot(Shortcut& shortcut, Modifier modifier) {
    switch (modifier) {
        case Modifier::Ctrl: return shortcut.ctrl;
        case Modifier::Alt: return shortcut.alt;
        case Modifier::Shift: return shortcut.shift;
        case Modifier::Win: break;
    }
    return shortcut.win;
}

std::optional<Modifier> modifier_word(std::string_view word) {
    for (const auto& entry : kModifierWords) {
        for (auto candidate : entry.words) {
            // An empty word must not match the padding. Cutting the prefix "left" off the word
            // "left" leaves nothing; without this test that would count as Ctrl, and the Left
            // arrow key would be read as Left Ctrl.
            if (!candidate.empty() && candidate == word) return entry.modifier;
        }
    }
    return std::nullopt;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// A decimal number made of ASCII digits only (leading zeros allowed), or nothing.
std::optional<unsigned> decimal(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 1000) value = 1000;  // far out of range either way; no overflow
    }
    return value;
}

// Expects a piece already folded by normalize_shortcut_part. Single letters and digits, function
// keys and numpad digits are computed; the other keys come from kKeyTable.
std::optional<std::uint16_t> key_of(std::string_view piece) {
    if (piece.size() == 1) {
        const char c = piece[0];
        // The virtual keys of digits and capital letters equal their ASCII codes, so 'a' becomes
        // 0x41.
        if (c >= '0' && c <= '9') return static_cast<std::uint16_t>(c);
        if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') return static_cast<std::uint16_t>(c);
    }
    // A lone "f" has already been taken as the letter. "f024" gives 0x6F + 24 = 0x87, while "f0"
    // and "f25" are out of range, match no table row and end as unknown.
    if (piece.starts_with('f')) {
        if (auto n = decimal(piece.substr(1)); n && *n >= 1 && *n <= 24) {
            return static_cast<std::uint16_t>(0x6F + *n);
        }
    }
    // "numpad5" and "num5" both give 0x65. Pieces such as "num*" or "numpaddivide" have no number
    // after the prefix and go on to the table; "num10" is above 9 and isn't found there either.
    for (std::string_view prefix : {std::string_view("numpad"), std::string_view("num")}) {
        if (piece.starts_with(prefix)) {
            if (auto n = decimal(piece.substr(prefix.size())); n && *n <= 9) {
                return static_cast<std::uint16_t>(0x60 + *n);
            }
        }
    }
    for (const auto& row : kKeyTable) {
        if (ascii_lower(row.name) == piece) return row.virtual_key;
        for (auto alias : row.aliases) {
            if (!alias.empty() && alias == piece) return row.virtual_key;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string normalize_shortcut_part(std::string_view piece) {
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<std::int32_t>(piece.size())));
    icu::UnicodeString kept;
    // moveIndex32 steps by whole code points, so a character stored as a surrogate pair is not
    // split.
    for (std::int32_t i = 0; i < source.length(); i = source.moveIndex32(i, 1)) {
        const UChar32 c = source.char32At(i);
        if (c == U'_' || unicode::is_white_space(static_cast<char32_t>(c))) continue;
        kept.append(c);
    }
    std::string out;
    kept.toUTF8String(out);
    // Lower-casing can change the length of the text, so nothing may assume that the result lines
    // up with the piece.
    return unicode::to_lower(out);
}

// Pieces are read from left to right and the first problem ends the parse, so a later mistake is
// not reported. The rules about combinations wait until the text has been read to its end.
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
    const auto trimmed = unicode::trim(text);
    if (trimmed.empty()) return std::unexpected(std::string("the shortcut is empty"));

    Shortcut shortcut;
    std::size_t start = 0;
    while (true) {
        const auto plus = trimmed.find('+', start);
        // After a trailing plus, start equals the length, which substr accepts, giving an empty
        // view. For "Ctrl+" both are 5, and the empty piece is refused below.
        const auto raw = trimmed.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        const auto piece = unicode::trim(raw);
        if (piece.empty()) {
            return std::unexpected(
                std::string(R"(a "+" has nothing on one side (the =/+ key is spelled "Equal"))"));
        }
        const auto word = normalize_shortcut_part(piece);

        std::optional<Modifier> modifier;
        ModifierSide side = ModifierSide::Either;
        if (auto found = modifier_word(word)) {
            modifier = found;
        } else if (word == "altgr") {
            return std::unexpected(std::string(
                "AltGr is Left Ctrl plus Right Alt on Windows: record the shortcut instead of typing it"));
        } else {
            // A prefix counts only if a modifier word follows it. "rshift" gives Shift with the
            // right side; "left" leaves "" or "eft", neither a modifier, so it stays a key name.
            for (const auto& prefix : kSidePrefixes) {
                if (!word.starts_with(prefix.prefix)) continue;
                if (auto found_with_side = modifier_word(std::string_view(word).substr(prefix.prefix.size()))) {
                    modifier = found_with_side;
                    side = prefix.side;
                    break;
                }
            }
        }

        if (modifier) {
            auto& held = slot(shortcut, *modifier);
            // Any side fills the slot, so "Ctrl+LCtrl" is a repeat just like "Ctrl+Ctrl".
            if (held) {
                return std::unexpected(
                    fmt::format("{} appears twice", kModifierNames[static_cast<std::size_t>(*modifier)]));
            }
            held = side;
        } else {
            const auto key = key_of(word);
            // Quotes piece instead of the folded word, so the message shows the user's own
            // spelling.
            if (!key) return std::unexpected(fmt::format("unknown key \"{}\"", piece));
            if (shortcut.key) {
                return std::unexpected(
                    fmt::format("a shortcut has one key besides its modifiers, not both {} and {}",
                                key_name(*shortcut.key), key_name(*key)));
            }
            shortcut.key = key;
        }

        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }

    // Must come after the loop: a piece on its own says nothing about the combination, and in
    // "A+Ctrl" the modifier arrives after the key.
    if (auto checked = check_shortcut(shortcut); !checked) return std::unexpected(std::move(checked.error()));
    return shortcut;
}

// The first rule that applies supplies the reason. Escape is tested before the modifier rules, so
// a bare Escape isn't answered with a request for a modifier that would not help.
std::expected<void, std::string> check_shortcut(const Shortcut& shortcut) {
    if (!shortcut.key) {
        if (!shortcut.has_modifier()) return std::unexpected(std::string("the shortcut has no keys"));
        return {};
    }
    const std::uint16_t key = *shortcut.key;
    if (key == kEscape) return std::unexpected(std::string("Escape cancels a dictation, so it can't start one"));
    if (!shortcut.has_modifier() && !is_standalone_key(key)) {
        return std::unexpected(fmt::format(
            "{} types or moves something, so it needs a modifier (Ctrl, Alt, Shift or Win)", key_name(key)));
    }
    // Shift alone doesn't stop a key from typing, so it doesn't count as enough of a modifier
    // here. Standalone keys are exempt, which lets Shift+F3 through.
    const bool shift_only = shortcut.shift && !shortcut.ctrl && !shortcut.alt && !shortcut.win;
    if (shift_only && !is_standalone_key(key)) {
        if (is_letter(key)) {
            return std::unexpected(fmt::format("{} types a capital {}, so it needs Ctrl, Alt or Win as well",
                                               format_shortcut(shortcut), key_name(key)));
        }
        return std::unexpected(fmt::format("{} types or moves something, so it needs Ctrl, Alt or Win as well",
                                           format_shortcut(shortcut)));
    }
    // Only Win with nothing else is meant: Ctrl+Win+L passes. The side of the Win key plays no
    // part.
    const bool win_only = shortcut.win && !shortcut.ctrl && !shortcut.alt && !shortcut.shift;
    if (win_only && key == 0x4C) return std::unexpected(std::string("Win+L locks Windows and can't be intercepted"));
    // Unlike the Win+L rule, this one ignores further modifiers, so adding Shift or Win to
    // Ctrl+Alt+Delete is refused too.
    if (shortcut.ctrl && shortcut.alt && key == 0x2E) {
        return std::unexpected(std::string("Ctrl+Alt+Delete belongs to Windows and can't be intercepted"));
    }
    return {};
}

std::string format_shortcut(const Shortcut& shortcut) {
    std::string out;
    // Same order as kModifierNames, since one index picks both the side and the name.
    const std::array<std::optional<ModifierSide>, 4> sides{shortcut.ctrl, shortcut.alt, shortcut.shift, shortcut.win};
    for (std::size_t i = 0; i < sides.size(); ++i) {
        if (!sides[i]) continue;
        if (!out.empty()) out += '+';
        // Either adds no prefix. Ctrl with side Left and key 0x20 gives "LeftCtrl+Space", which
        // parse_shortcut reads back to the same value.
        if (*sides[i] == ModifierSide::Left) out += "Left";
        if (*sides[i] == ModifierSide::Right) out += "Right";
        out += kModifierNames[i];
    }
    if (shortcut.key) {
        if (!out.empty()) out += '+';
        out += key_name(*shortcut.key);
    }
    return out;
}

std::string key_name(std::uint16_t virtual_key) {
    if ((virtual_key >= 0x30 && virtual_key <= 0x39) || is_letter(virtual_key)) {
        return std::string(1, static_cast<char>(virtual_key));
    }
    for (const auto& row : kKeyTable) {
        if (row.virtual_key == virtual_key) return std::string(row.name);
    }
    if (virtual_key >= 0x60 && virtual_key <= 0x69) return fmt::format("Num{}", virtual_key - 0x60);
    if (is_function_key(virtual_key)) return fmt::format("F{}", virtual_key - 0x6F);
    // Pads to two hex digits at least: 0x07 gives "VK07" and 0x1234 gives "VK1234". key_of doesn't
    // accept this form.
    return fmt::format("VK{:02X}", virtual_key);
}

std::expected<std::string, platform::PlatformError> normalize_shortcut(std::string_view text) {
    auto parsed = parse_shortcut(text);
    if (parsed) return format_shortcut(*parsed);
    const auto trimmed = unicode::trim(text);
    // Blank input leaves nothing to quote, so the reason stands without the "input: " part.
    if (trimmed.empty()) return std::unexpected(platform::PlatformError::invalid_shortcut(std::move(parsed.error())));
    return std::unexpected(platform::PlatformError::invalid_shortcut(fmt::format("{}: {}", trimmed, parsed.error())));
}

Shortcut shortcut_from_modifier_bits(std::uint8_t bits) {
    struct Kind {
        std::uint8_t left;
        std::uint8_t right;
        // A pointer to member lets both loops below treat the four modifier fields alike.
        std::optional<ModifierSide> Shortcut::*field;
    };
    static constexpr std::array<Kind, 4> kKinds{{
        {mod::kLCtrl, mod::kRCtrl, &Shortcut::ctrl},
        {mod::kLAlt, mod::kRAlt, &Shortcut::alt},
        {mod::kLShift, mod::kRShift, &Shortcut::shift},
        {mod::kLWin, mod::kRWin, &Shortcut::win},
    }};
    Shortcut shortcut;
    int kinds = 0;
    for (const auto& kind : kKinds) {
        if (bits & (kind.left | kind.right)) {
            shortcut.*kind.field = ModifierSide::Either;
            ++kinds;
        }
    }
    // With one kind held, its side can be kept: 0x01 gives Left, while 0x03 has both Ctrl bits and
    // stays Either. 0x41 holds two kinds, so this step is skipped. Kinds that aren't held have
    // neither bit set and stay absent; with no bits at all the result is an empty shortcut, which
    // check_shortcut refuses.
    if (kinds == 1) {
        for (const auto& kind : kKinds) {
            const bool left = bits & kind.left;
            const bool right = bits & kind.right;
            if (left && !right) shortcut.*kind.field = ModifierSide::Left;
            if (right && !left) shortcut.*kind.field = ModifierSide::Right;
        }
    }
    return shortcut;
}

}  // namespace quelvorant::hotkey
