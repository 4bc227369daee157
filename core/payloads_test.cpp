/*
 * Pins the exact JSON text the encoders produce and the wording the two argument parsers use to
 * refuse input. Tables of cases drive the larger tests: a row pairs an input with its expected
 * text, and one loop runs them all. Encoder rows compare whole strings, so key order, nulls and
 * the absence of spaces are part of what is checked. Parser rows go through json::parse first,
 * because the parsers take a parsed value and not text. The tests share no mutable state; each
 * builds its own records.
 */
#include "core/payloads.h"

#include <gtest/gtest.h>

namespace quelvorant {
namespace {

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns one. On a parse failure the caller gets a default json::Value, and the test goes on
// with the failure already recorded.
json::Value parsed(std::string_view text) {
    auto value = json::parse(text);
    // The streamed part runs only when the expectation fails, so error() is not called on a result
    // that holds a value.
    EXPECT_TRUE(value) << text << ": " << value.error();
    return value ? *std::move(value) : json::Value();
}

// Baseline for the status rows: it sets the model, its name and the shortcut, and leaves the rest
// at the defaults in the struct. A test copies it and changes single fields, so the first row also
// pins those defaults as they appear in JSON.
AppStatus idle_status() {
    AppStatus status;
    status.model = {"parakeet_unified_en", ModelStatus::NotInstalled{}};
    status.model_name = "Parakeet";
    status.shortcut = "Ctrl+Win";
    return status;
}

TEST(StatusPayload, EncodesEveryKeyInOrder) {
    struct Case {
        std::string_view name;
        AppStatus status;
        std::string_view json;
    };
    // Moves the phase, the flags, the mode and the optional values away from their defaults, so an
    // encoder that wrote a default in place of the field would fail this row.
    AppStatus busy = idle_status();
    busy.phase = DictationPhase::Processing;
    busy.model.state = ModelStatus::Ready{"cpu"};
    busy.hotkey = {true, std::nullopt};
    // The quote and the line break must come out escaped, and the time needs more than 32 bits, so
    // a narrowed integer would show up as a different number.
    busy.last_dictation = LastDictation{"Hi \"there\"\n", 1700000000123u, true};
    // The total is 2^64 - 1, the largest value the field can hold. It must be written digit for
    // digit; a detour through double would round it up to 18446744073709551616.
    busy.downloads["whisper_small"] = {512, 18446744073709551615u};
    busy.shortcut_mode = ShortcutMode::Toggle;
    busy.platform_supported = false;
    busy.microphone_blocked = true;
    AppStatus failed = idle_status();
    failed.phase = DictationPhase::Recording;
    failed.model.state = ModelStatus::Failed{"bad file"};
    // An inactive hotkey with a message covers the string form of the key that is null in the
    // other rows.
    failed.hotkey = {false, "in use"};
    AppStatus loading = idle_status();
    loading.model.state = ModelStatus::Loading{};
    AppStatus unsupported = idle_status();
    unsupported.model.state = ModelStatus::Unsupported{"no AVX2"};

    // Adjacent literals are joined by the compiler, so the breaks between them add nothing to the
    // expected text. A key added to the status record has to be added to all the rows here, at its
    // place in the order.
    const Case cases[] = {
        {"idle, nothing yet", idle_status(),
         R"({"phase":"idle","model":{"id":"parakeet_unified_en","state":"not_installed"},"model_name":"Parakeet",)"
         R"("hotkey":{"active":false,"message":null},"last_dictation":null,"downloads":{},"shortcut":"Ctrl+Win",)"
         R"("shortcut_mode":"hold","platform_supported":true,"microphone_blocked":false})"},
        {"ready, one download", busy,
         R"({"phase":"processing","model":{"id":"parakeet_unified_en","state":"ready","backend":"cpu"},)"
         R"("model_name":"Parakeet","hotkey":{"active":true,"message":null},)"
         R"("last_dictation":{"text":"Hi \"there\"\n","at":1700000000123,"pasted":true},)"
         R"("downloads":{"whisper_small":{"done":512,"total":18446744073709551615}},"shortcut":"Ctrl+Win",)"
         R"("shortcut_mode":"toggle","platform_supported":false,"microphone_blocked":true})"},
        {"failed", failed,
         R"({"phase":"recording","model":{"id":"parakeet_unified_en","state":"failed","message":"bad file"},)"
         R"("model_name":"Parakeet","hotkey":{"active":false,"message":"in use"},"last_dictation":null,)"
         R"("downloads":{},"shortcut":"Ctrl+Win","shortcut_mode":"hold","platform_supported":true,)"
         R"("microphone_blocked":false})"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_status_reply(c.status), c.json) << c.name;

    // Model states without a further key carry none; the others only their own.
    EXPECT_NE(encode_status_reply(loading).find(R"("model":{"id":"parakeet_unified_en","state":"loading"},)"),
              std::string::npos);
    // The closing brace and comma in the searched text pin the end of the model object, so a stray
    // key after the message would make the search fail.
    EXPECT_NE(encode_status_reply(unsupported)
                  .find(R"("model":{"id":"parakeet_unified_en","state":"unsupported","message":"no AVX2"},)"),
              std::string::npos);
}

TEST(PillPayload, EachKindCarriesOnlyItsOwnKey) {
    struct Case {
        PillState state;
        std::string_view json;
    };
    // Recording is listed twice because can_finish must be written when false, not left out. In
    // the Info row the tab becomes an escape while the accented letter stays as plain UTF-8. In
    // the last row 0xC3 opens a two-byte sequence that the following space cannot complete, so
    // that one byte is replaced and the space survives.
    const Case cases[] = {
        {{PillState::Hidden{}}, R"({"kind":"hidden"})"},
        {{PillState::Recording{false}}, R"({"kind":"recording","can_finish":false})"},
        {{PillState::Recording{true}}, R"({"kind":"recording","can_finish":true})"},
        {{PillState::Processing{}}, R"({"kind":"processing"})"},
        {{PillState::Error{"No microphone"}}, R"({"kind":"error","message":"No microphone"})"},
        {{PillState::Info{"tab\there \u00e9"}}, "{\"kind\":\"info\",\"message\":\"tab\\there \u00e9\"}"},
        // Text that is not UTF-8 (an engine's bytes, a window title) becomes U+FFFD.
        {{PillState::Error{"bad \xC3 byte"}}, "{\"kind\":\"error\",\"message\":\"bad \uFFFD byte\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_pill_state_reply(c.state), c.json);
}

// The entries are passed with the whisper id before the parakeet id, so an encoder that sorted by
// id would fail. The first entry leaves most flags false and the download null, the second turns
// them round.
TEST(ModelListPayload, EncodesEntriesInOrder) {
    ModelEntry any;
    any.id = "whisper_large_v3_turbo";
    any.name = "Whisper";
    any.any_language = true;
    any.bytes = 1624555275;
    any.partial_bytes = 1000;
    ModelEntry english;
    english.id = "parakeet_unified_en";
    english.name = "Parakeet";
    english.languages = {"en", "de"};
    english.bytes = 5;
    english.installed = true;
    english.selected = true;
    english.recommended = true;
    english.uses_vocabulary_prompt = true;
    // Set together with installed to fill every key; the encoder writes the fields as they are and
    // does not check that they fit together.
    english.download = DownloadProgress{1, 5};
    EXPECT_EQ(encode_model_list_reply({any, english}),
              R"([{"id":"whisper_large_v3_turbo","name":"Whisper","languages":[],"any_language":true,)"
              R"("bytes":1624555275,"installed":false,"selected":false,"recommended":false,)"
              R"("uses_vocabulary_prompt":false,"download":null,"partial_bytes":1000},)"
              R"({"id":"parakeet_unified_en","name":"Parakeet","languages":["en","de"],"any_language":false,)"
              R"("bytes":5,"installed":true,"selected":true,"recommended":true,"uses_vocabulary_prompt":true,)"
              R"("download":{"done":1,"total":5},"partial_bytes":0}])");
    // An empty list is an empty array, not null.
    EXPECT_EQ(encode_model_list_reply({}), "[]");
}

// The rows hold text that is already encoded, so the encoders run while the table is built and one
// loop can serve records of different types.
TEST(SmallPayloads, EncodeExactly) {
    struct Case {
        std::string_view name;
        std::string got;
        std::string json;
    };
    SaveSettingsResult warned{build_default_settings(), "Couldn't set launch at login"};
    // The settings text is taken from its own encoder, so these rows check only how it is wrapped:
    // as a nested object, not a quoted string, followed by the warning. A new settings key does
    // not change them.
    const std::string settings = encode_settings_reply(build_default_settings());
    const Case cases[] = {
        {"sound sets",
         encode_sound_sets_reply({{"soft", "Soft", "Gentle clicks", true}, {"none", "None", "", false}}),
         R"([{"id":"soft","name":"Soft","summary":"Gentle clicks","has_done":true},)"
         R"({"id":"none","name":"None","summary":"","has_done":false}])"},
        {"chord payload", encode_chord_payload({"Ctrl+Alt"}), R"({"chord":"Ctrl+Alt"})"},
        {"recorded", encode_record_shortcut_reply({RecordShortcutResult::Recorded{"Ctrl+Shift+D"}}),
         R"({"chord":"Ctrl+Shift+D"})"},
        {"kept cancelled", encode_record_shortcut_reply({RecordShortcutResult::Kept{KeptReason::Cancelled}}),
         R"({"kept":"cancelled"})"},
        {"kept timeout", encode_record_shortcut_reply({RecordShortcutResult::Kept{KeptReason::Timeout}}),
         R"({"kept":"timeout"})"},
        {"saved without warning", encode_save_settings_reply({build_default_settings(), std::nullopt}),
         R"({"settings":)" + settings + R"(,"warning":null})"},
        {"saved with warning", encode_save_settings_reply(warned),
         R"({"settings":)" + settings + R"(,"warning":"Couldn't set launch at login"})"},
        {"app info",
         encode_app_info_reply({"0.1.1", "windows", "x86_64", std::filesystem::path("C:/Data/Quelvorant"),
                                std::filesystem::path("C:/Local/Quelvorant/Models"),
                                std::filesystem::path("C:/Local/Quelvorant/Logs"), false}),
         R"({"version":"0.1.1","os":"windows","arch":"x86_64","data_dir":"C:/Data/Quelvorant",)"
         R"("models_dir":"C:/Local/Quelvorant/Models","logs_dir":"C:/Local/Quelvorant/Logs","debug_build":false})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.json) << c.name;

    struct Name {
        std::string_view got;
        std::string_view expected;
    };
    // A sample from each of the four overloads. UpdateStage and Cue belong to no record encoded
    // above, so their names are checked only here.
    const Name names[] = {
        {to_json_name(UpdateStage::Check), "check"},   {to_json_name(UpdateStage::Install), "install"},
        {to_json_name(Cue::Start), "start"},           {to_json_name(Cue::Error), "error"},
        {to_json_name(DictationPhase::Idle), "idle"},  {to_json_name(KeptReason::Timeout), "timeout"},
    };
    for (const auto& n : names) EXPECT_EQ(n.got, n.expected);
}

#ifdef _WIN32
// A Windows path is made of 16-bit units and may hold half of a surrogate pair. 0xD800 is a first
// half, and the z after it is no second half, so it has no UTF-8 form. One replacement character
// must take its place, with the z kept and the backslashes doubled for JSON.
TEST(SmallPayloads, UnpairedSurrogateInAFolderBecomesReplacementCharacter) {
    AppInfo info{"0.1.1", "windows", "x86_64", std::filesystem::path(L"C:\\a\xD800z"), "m", "l", true};
    EXPECT_NE(encode_app_info_reply(info).find("\"data_dir\":\"C:\\\\a\uFFFDz\""), std::string::npos)
        << encode_app_info_reply(info);
}
#endif

// A cue may be a bare name or an object whose single key is the name and whose value is null. A
// row without a cue expects a refusal with exactly the given message.
TEST(CueArgument, AcceptsNamesAndUnitObjectsOnly) {
    struct Case {
        std::string_view argument;
        std::optional<Cue> cue;
        std::string_view error;
    };
    // Names are case-sensitive, and numbers are refused even when they equal an enumerator: 2 is
    // the value of Cue::Done. An object with two keys and one with none give the same message.
    const Case cases[] = {
        {R"("start")", Cue::Start, ""},
        {R"("stop")", Cue::Stop, ""},
        {R"("done")", Cue::Done, ""},
        {R"("error")", Cue::Error, ""},
        {R"({"done":null})", Cue::Done, ""},
        {R"("Done")", std::nullopt, "unknown variant `Done`, expected one of `start`, `stop`, `done`, `error`"},
        {"2", std::nullopt, "invalid type: integer `2`, expected string or map"},
        {"null", std::nullopt, "invalid type: null, expected string or map"},
        {R"({"done":null,"stop":null})", std::nullopt, "invalid value: map, expected map with a single key"},
        {"{}", std::nullopt, "invalid value: map, expected map with a single key"},
        {R"({"beep":null})", std::nullopt, "unknown variant `beep`, expected one of `start`, `stop`, `done`, `error`"},
        {R"({"done":1})", std::nullopt, "invalid type: integer `1`, expected unit"},
    };
    for (const auto& c : cases) {
        auto cue = parse_cue(parsed(c.argument));
        if (c.cue) {
            // ASSERT ends the test here, since reading the cue from a failed result would be
            // undefined. The rows after a failing one are then not run.
            ASSERT_TRUE(cue) << c.argument << ": " << cue.error();
            EXPECT_EQ(*cue, *c.cue) << c.argument;
        } else {
            ASSERT_FALSE(cue) << c.argument;
            EXPECT_EQ(cue.error(), c.error) << c.argument;
        }
    }
}

// An outcome is either an object with a kind key or an array with the kind first and its field
// second.
TEST(PageOutcomeArgument, AcceptsAndRefusesAsListed) {
    struct Case {
        std::string_view argument;
        std::string_view error;  // empty: accepted
    };
    // Accepted rows show that kind may come after the other keys and that keys the kind does not
    // use are ignored, whatever their type. The key number must fit 16 bits: 65535 passes, 65536
    // is refused rather than wrapped to 0, and 65535.0 is refused for its type. In the array form
    // the reported length leaves out the kind, so an array holding only "chord" has length 0.
    const Case cases[] = {
        {R"({"kind":"cancelled"})", ""},
        {R"({"kind":"cancelled","chord":5,"key":"x","other":[]})", ""},
        {R"({"chord":"Ctrl+D","kind":"chord"})", ""},
        {R"({"kind":"unsupported","key":0})", ""},
        {R"({"kind":"unsupported","key":65535})", ""},
        {R"(["chord","Ctrl+D"])", ""},
        {R"(["unsupported",12])", ""},
        {R"(["cancelled"])", ""},
        {R"({"kind":"chord"})", "missing field `chord`"},
        {R"({"kind":"chord","chord":null})", "invalid type: null, expected a string"},
        {R"({"kind":"unsupported"})", "missing field `key`"},
        {R"({"kind":"unsupported","key":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"kind":"unsupported","key":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"kind":"unsupported","key":65535.0})", "invalid type: floating point `65535.0`, expected u16"},
        {R"({"kind":"unsupported","key":1e3})", "expected u16"},
        {R"({"kind":"unsupported","key":18446744073709551615})",
         "invalid value: integer `18446744073709551615`, expected u16"},
        {R"({"chord":"Ctrl+D"})", "missing field `kind`"},
        {R"({"kind":"Chord"})", "unknown variant `Chord`, expected one of `chord`, `cancelled`, `unsupported`"},
        {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
        {R"("cancelled")", "invalid type: string \"cancelled\", expected internally tagged enum PageOutcome"},
        {"[]", "missing field `kind`"},
        {R"(["chord"])", "invalid length 0, expected struct variant PageOutcome::Chord with 1 element"},
        {R"(["unsupported"])", "invalid length 0, expected struct variant PageOutcome::Unsupported with 1 element"},
        {R"(["unsupported",70000])", "invalid value: integer `70000`, expected u16"},
    };
    for (const auto& c : cases) {
        auto outcome = parse_page_outcome(parsed(c.argument));
        if (c.error.empty()) {
            EXPECT_TRUE(outcome) << c.argument << ": " << outcome.error();
        } else {
            ASSERT_FALSE(outcome) << c.argument;
            // A substring search lets a row give just part of the message, as the 1e3 row does.
            EXPECT_NE(outcome.error().find(c.error), std::string::npos) << c.argument << ": " << outcome.error();
            EXPECT_EQ(outcome.error().find(" at line"), std::string::npos) << outcome.error();
        }
    }

    // The table only shows that input is accepted; from here on the parsed values are read back.
    auto chord = parse_page_outcome(parsed(R"({"kind":"chord","chord":"Ctrl+Alt+K"})"));
    ASSERT_TRUE(chord);
    // Checked first because std::get throws when the variant holds another alternative.
    ASSERT_TRUE(std::holds_alternative<PageOutcome::Chord>(chord->kind));
    EXPECT_EQ(std::get<PageOutcome::Chord>(chord->kind).chord, "Ctrl+Alt+K");
    auto key = parse_page_outcome(parsed(R"(["unsupported",65535])"));
    ASSERT_TRUE(key);
    ASSERT_TRUE(std::holds_alternative<PageOutcome::Unsupported>(key->kind));
    EXPECT_EQ(std::get<PageOutcome::Unsupported>(key->kind).key, 65535);
    // Repeating the kind with the same value is not an error, either for json::parse or for the
    // outcome parser.
    auto cancelled = parse_page_outcome(parsed(R"({"kind":"cancelled","kind":"cancelled"})"));
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(std::holds_alternative<PageOutcome::Cancelled>(cancelled->kind));
}

}  // namespace
}  // namespace quelvorant
