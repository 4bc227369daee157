/*
 * Pins down the JSON form of the settings in both directions: what a load accepts, refuses and
 * logs, what a save leaves on disk, and how page arguments and replies differ from the file. The
 * file tests share a fixture with a temporary folder and a log capture, so they can check bytes
 * and warnings together. Most of the rules sit in tables of cases that one loop runs through the
 * real load and save functions. Error texts and written bytes are compared literally, so a change
 * of wording, key order or default shows up here.
 */
#include "core/settings.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "core/file_store.h"
#include "core/log.h"
#include "core/testing/blocked_saves.h"
#include "core/testing/temp_dir.h"
#include "core/os/files.h"

namespace quelvorant {
namespace {

// The exact bytes of a default file, without a line break at the end. A new setting or a changed
// default has to be entered here by hand; taking it from the encoder would leave the tests
// comparing the encoder with itself.
constexpr std::string_view kDefaultFile =
    "{\n"
    "  \"shortcut\": \"Ctrl+Win\",\n"
    "  \"shortcut_mode\": \"hold\",\n"
    "  \"microphone\": null,\n"
    "  \"model\": \"parakeet_v3\",\n"
    "  \"language\": \"en\",\n"
    "  \"cleanup_mode\": \"basic\",\n"
    "  \"emoji_policy\": \"whenSpoken\",\n"
    "  \"sound_set\": \"soft\",\n"
    "  \"sound_volume\": 0.5,\n"
    "  \"launch_at_login\": true,\n"
    "  \"onboarding_complete\": false,\n"
    "  \"press_enter_command\": true,\n"
    "  \"scratch_command\": true\n"
    "}";

// A failed read yields a marker text, so the comparison fails with something to read instead of
// the test breaking off.
std::string read(const std::filesystem::path& path) { return os::read_file(path).value_or("<unreadable>"); }

// A failed assertion leaves this helper but not the test that called it, which is marked as failed
// and runs on. The callers create the folder beforehand.
void put(const std::filesystem::path& path, std::string_view bytes) { ASSERT_TRUE(os::write_file_flushed(path, bytes)); }

// GoogleTest builds a new fixture for each test, so files and log records do not carry over from
// one to the next.
class SettingsFile : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Built from dir, so dir must stay declared above it. The "Quelvorant" folder is not created
    // here, and the tests of a first start depend on that.
    std::filesystem::path path = dir / "Quelvorant" / "settings.json";
    log::CaptureSink::Installed sink = log::CaptureSink::install();
};

TEST_F(SettingsFile, MissingFileGivesDefaultsAndWritesNothing) {
    EXPECT_EQ(load_settings(path), build_default_settings());
    EXPECT_TRUE(sink->records().empty());
    // Checks the folder rather than the file: the lock taken during the load must not have created
    // it either.
    EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

TEST(SettingsRecord, DefaultConstructedHoldsTheDefaults) {
    // Whatever the memory held before, a record made without values has the defaults.
    alignas(Settings) unsigned char storage[sizeof(Settings)];
    // A known pattern, so a member without an initializer would show up as 0x5A bytes instead of a
    // zero that happens to look right.
    std::memset(storage, 0x5A, sizeof storage);
    // The missing parentheses matter: "Settings()" would zero the memory first and hide a member
    // that lacks its initializer.
    const Settings* made = new (storage) Settings;
    EXPECT_EQ(*made, build_default_settings());
    EXPECT_EQ(encode_settings_file(*made), kDefaultFile);
    // Placement new has no matching delete, so the destructor is called by hand to release the
    // strings.
    made->~Settings();
}

TEST_F(SettingsFile, FirstSaveWritesTheDefaultsByteForByte) {
    // The folder does not exist yet, so this also shows that a save creates it.
    ASSERT_TRUE(write_settings(path, build_default_settings()));
    EXPECT_EQ(read(path), kDefaultFile);
    EXPECT_FALSE(std::filesystem::exists(dir / "Quelvorant" / "settings.json.tmp"));
    EXPECT_EQ(load_settings(path), build_default_settings());
}

TEST_F(SettingsFile, PartialFileTakesDefaultsAndTheNextSaveWritesEveryKey) {
    std::filesystem::create_directories(path.parent_path());
    // The unknown key holds a nested value, to show that it is skipped whole. The save below then
    // drops it from the file.
    put(path, R"({"model":"x","unknown":[1,{"a":2}]})");
    Settings loaded = load_settings(path);
    Settings expected = build_default_settings();
    expected.model = "x";
    EXPECT_EQ(loaded, expected);
    ASSERT_TRUE(write_settings(path, loaded));
    std::string expected_file(kDefaultFile);
    // 11 is the length of "parakeet_v3"; the rest of the default file must stay as it is.
    expected_file.replace(expected_file.find("parakeet_v3"), 11, "x");
    EXPECT_EQ(read(path), expected_file);
    // Neither missing nor unknown keys are worth a warning.
    EXPECT_TRUE(sink->records().empty());
}

// Runs broken files through load_settings and expects the defaults, a single warning and an
// untouched file for each.
TEST_F(SettingsFile, UnreadableFilesGiveDefaultsAndOneWarningNamingTheCause) {
    struct Case {
        std::string_view name;
        std::string_view bytes;
        // A fragment to look for in the message. Where the parser's exact wording is not the
        // point, it is just the start of the position.
        std::string_view cause;
    };
    // The case with a NUL passes its length because a string_view made from the bare literal would
    // end at the NUL: 13 characters of JSON, the NUL and "junk" make 18, and the fault is at
    // column 14, the NUL itself. The array case has 14 elements, one more than there are settings.
    const Case cases[] = {
        {"zero bytes", "", "EOF while parsing a value at line 1 column 0"},
        {"byte-order mark", "\xEF\xBB\xBF{}", " at line 1 column"},
        {"enum object with two keys", R"({"shortcut_mode":{"hold":null,"toggle":null}})",
         "invalid value: map, expected map with a single key at line 1 column 43"},
        {"capitalised enum", R"({"shortcut_mode":"Hold"})", "unknown variant `Hold`, expected `hold` or `toggle` at line 1"},
        {"duplicate key", R"({"model":"a","model":"b"})", "duplicate field `model` at line 1"},
        {"null text", R"({"model":null})", "invalid type: null, expected a string at line 1"},
        {"volume as text", R"({"sound_volume":"0.5"})", "invalid type: string \"0.5\", expected f32"},
        {"fourteen elements", R"(["a","hold",null,"m","en","basic","never","soft",1,true,true,true,true,1])",
         "trailing characters at line 1"},
        {"not a record", "42", "invalid type: integer `42`, expected struct Settings"},
        {"comment", "{} // x", " at line 1 column"},
        {"data after a NUL", std::string_view("{\"model\":\"x\"}\0junk", 18), "trailing characters at line 1 column 14"},
        {"trailing comma", R"({"model":"x",})", " at line 1 column"},
    };
    std::filesystem::create_directories(path.parent_path());
    for (const auto& c : cases) {
        // Empties the capture so that the count below belongs to this case alone.
        sink->clear();
        put(path, c.bytes);
        EXPECT_EQ(load_settings(path), build_default_settings()) << c.name;
        const auto records = sink->records();
        // Stops the test on a wrong count, since the lines below use records[0].
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].level, log::Level::Warn);
        EXPECT_EQ(records[0].target, "quelvorant_core::settings");
        EXPECT_TRUE(records[0].message.starts_with("settings at ")) << records[0].message;
        EXPECT_NE(records[0].message.find(c.cause), std::string::npos) << c.name << ": " << records[0].message;
        EXPECT_TRUE(records[0].message.ends_with("; using defaults"));
        EXPECT_EQ(read(path), c.bytes) << "a failed load must not touch the file";
    }
}

// Takes each case through a full circle: load the bytes, compare with the expected record, save,
// look for the written line, and load again.
TEST_F(SettingsFile, AcceptedFormsAndHowTheyAreWrittenBack) {
    struct Case {
        std::string_view name;
        std::string_view bytes;
        // Changes the default record in the fields the case is about, so the comparison also
        // proves that the others kept their defaults.
        std::function<void(Settings&)> expect;
        std::string_view written_line;  // a line the next save writes
    };
    const Case cases[] = {
        {"enum as an object", R"({"shortcut_mode":{"toggle":null}})",
         [](Settings& s) { s.shortcut_mode = ShortcutMode::Toggle; }, "  \"shortcut_mode\": \"toggle\",\n"},
        {"positional form", R"(["Ctrl+Alt+D","toggle"])",
         [](Settings& s) {
             s.shortcut = "Ctrl+Alt+D";
             s.shortcut_mode = ShortcutMode::Toggle;
         },
         "  \"shortcut\": \"Ctrl+Alt+D\",\n"},
        {"empty array", "[]", [](Settings&) {}, "  \"sound_volume\": 0.5,\n"},
        {"whole volume", R"({"sound_volume":1})", [](Settings& s) { s.sound_volume = 1.0f; },
         "  \"sound_volume\": 1.0,\n"},
        {"tenth volume", R"({"sound_volume":0.1})", [](Settings& s) { s.sound_volume = 0.1f; },
         "  \"sound_volume\": 0.1,\n"},
        // Loaded volumes are held to 0..1, so memory, pages and file agree.
        {"huge volume", R"({"sound_volume":1e39})", [](Settings& s) { s.sound_volume = 1.0f; },
         "  \"sound_volume\": 1.0,\n"},
        {"huge negative volume", R"({"sound_volume":-1e39})", [](Settings& s) { s.sound_volume = 0.0f; },
         "  \"sound_volume\": 0.0,\n"},
        {"loud volume", R"({"sound_volume":2.5})", [](Settings& s) { s.sound_volume = 1.0f; },
         "  \"sound_volume\": 1.0,\n"},
        {"negative volume", R"({"sound_volume":-3})", [](Settings& s) { s.sound_volume = 0.0f; },
         "  \"sound_volume\": 0.0,\n"},
        {"negative zero volume", R"({"sound_volume":-0})", [](Settings& s) { s.sound_volume = -0.0f; },
         "  \"sound_volume\": -0.0,\n"},
        {"negative zero decimal volume", R"({"sound_volume":-0.0})", [](Settings& s) { s.sound_volume = -0.0f; },
         "  \"sound_volume\": -0.0,\n"},
        {"microphone", R"({"microphone":"{0.0.1.00000000}.{abc}"})",
         [](Settings& s) { s.microphone = "{0.0.1.00000000}.{abc}"; },
         "  \"microphone\": \"{0.0.1.00000000}.{abc}\",\n"},
        {"non-ASCII and controls", "{\"language\":\"d\u00e9\\u0001\\t\"}",
         [](Settings& s) { s.language = "d\u00e9\x01\t"; }, "  \"language\": \"d\u00e9\\u0001\\t\",\n"},
        {"white space around", " \n\t{\"scratch_command\":false}\r\n ", [](Settings& s) { s.scratch_command = false; },
         "  \"scratch_command\": false\n"},
    };
    std::filesystem::create_directories(path.parent_path());
    for (const auto& c : cases) {
        put(path, c.bytes);
        Settings expected = build_default_settings();
        c.expect(expected);
        const Settings loaded = load_settings(path);
        EXPECT_EQ(loaded, expected) << c.name;
        // Equality cannot see this difference, since -0.0 == 0.0; the sign has to be compared on
        // its own.
        EXPECT_EQ(std::signbit(loaded.sound_volume), std::signbit(expected.sound_volume)) << c.name;
        EXPECT_EQ(encode_settings_reply(loaded), encode_settings_reply(expected)) << c.name;
        ASSERT_TRUE(write_settings(path, loaded));
        EXPECT_NE(read(path).find(c.written_line), std::string::npos) << c.name << "\n" << read(path);
        // What was saved must load as the same record, so a value adjusted on loading, such as 2.5
        // to 1.0, does not shift again.
        EXPECT_EQ(load_settings(path), loaded) << c.name;
    }
    // Clamping a volume is silent, as is reading the positional form.
    EXPECT_TRUE(sink->records().empty());
}

TEST_F(SettingsFile, FailedSaveLeavesTheOldFile) {
    // Puts a known file in place, so there is something for the failed save to spoil.
    ASSERT_TRUE(write_settings(path, build_default_settings()));
    Settings changed = build_default_settings();
    changed.model = "whisper_large_v3_turbo";

    // No temporary file can be made: nothing changes.
    testing::block_saves(path);
    // The save must report the failure as well as leave the bytes alone.
    EXPECT_FALSE(write_settings(path, changed));
    EXPECT_EQ(read(path), kDefaultFile);
    testing::unblock_saves(path);

    // The rename cannot replace the target: the temporary file goes too.
    const auto blocked = dir / "blocked" / "settings.json";
    // Makes the target itself a folder with something in it, which a rename cannot replace. The
    // save therefore gets past the first stage and fails at the last.
    std::filesystem::create_directories(blocked / "inside");
    EXPECT_FALSE(write_settings(blocked, changed));
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
    // Looks at the names a save may use for its temporary file and expects none to remain.
    for (const auto& name : temporary_names(blocked)) EXPECT_FALSE(std::filesystem::exists(name)) << name.string();
}

// Four threads save 25 times each to one path, the odd ones record a and the even ones record b.
// Whichever save comes last, the file must hold one of the two records whole.
TEST_F(SettingsFile, ConcurrentSavesNeverMixRecords) {
    Settings a = build_default_settings();
    // The lengths differ widely on purpose. If a short record were written over a long one in
    // place, the leftover text would break the JSON; the load would then give the defaults, which
    // equal neither a nor b.
    a.model = std::string(5000, 'a');
    Settings b = build_default_settings();
    b.model = std::string(3, 'b');
    b.language = "auto";
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) EXPECT_TRUE(write_settings(path, t % 2 ? a : b));
        });
    // The file is loaded after the last writer has finished, so the check is about the final state
    // and not about reads during a save.
    for (auto& w : writers) w.join();
    const Settings final_settings = load_settings(path);
    EXPECT_TRUE(final_settings == a || final_settings == b);
    EXPECT_TRUE(sink->records().empty());
}

// Covers what a page may send. The errors are compared whole, not searched for a fragment as in
// the file tests, which also proves that no line or column is added.
TEST(SettingsArgument, PageFormsAndErrors) {
    struct Case {
        std::string_view argument;
        std::string_view error;  // empty: accepted
    };
    const Case cases[] = {
        {R"({"launch_at_login":false,"model":"m"})", ""},
        {R"({"model":"a","model":"b"})", ""},  // the page's object keeps the last
        {R"(["Ctrl+Win","hold"])", ""},
        {R"({"sound_volume":"x","cleanup_mode":"Basic"})",
         "unknown variant `Basic`, expected `exact` or `basic`"},  // first in key order
        {R"({"emoji_policy":"sometimes"})", "unknown variant `sometimes`, expected one of `never`, `whenSpoken`, `expressive`"},
        {R"(["a","hold",null,"m","en","basic","never","soft",1,true,true,true,true,1])",
         "invalid length 14, expected fewer elements in array"},
        {R"("Ctrl+Win")", "invalid type: string \"Ctrl+Win\", expected struct Settings"},
        {R"({"press_enter_command":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"cleanup_mode":{"basic":null,"exact":null}})", "invalid value: map, expected map with a single key"},
        {R"({"emoji_policy":{}})", "invalid value: map, expected map with a single key"},
        {R"({"sound_volume":true})", "invalid type: boolean `true`, expected f32"},
    };
    for (const auto& c : cases) {
        auto value = json::parse(c.argument);
        // The value is dereferenced next, so a case that is not valid JSON must stop the test
        // here.
        ASSERT_TRUE(value) << c.argument;
        auto settings = parse_settings_argument(*value);
        if (c.error.empty()) {
            // The message after the expectation is evaluated when it fails, so error() is not
            // touched on an accepted argument.
            EXPECT_TRUE(settings) << c.argument << ": " << settings.error();
        } else {
            // Guards the call of error() below, which needs a failed result.
            ASSERT_FALSE(settings) << c.argument;
            EXPECT_EQ(settings.error(), c.error);
        }
    }
    // A key the page leaves out takes its default, not the value in use.
    auto partial = parse_settings_object(*json::parse(R"({"launch_at_login":false,"model":"m"})"));
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->model, "m");
    EXPECT_FALSE(partial->launch_at_login);
    // Compared with true, the default, because the argument does not name the key.
    EXPECT_EQ(parse_settings_object(*json::parse(R"({"model":"m"})"))->launch_at_login, true);
    EXPECT_EQ(parse_settings_object(*json::parse(R"({"model":"a","model":"b"})"))->model, "b");
}

// The microphone's quotation marks check the escaping, and 0.25 has an exact binary form, so its
// digits leave no room for rounding.
TEST(SettingsReply, CompactFormHasEveryKeyInOrder) {
    Settings s = build_default_settings();
    s.microphone = "mic \"1\"";
    s.sound_volume = 0.25f;
    EXPECT_EQ(encode_settings_reply(s),
              R"({"shortcut":"Ctrl+Win","shortcut_mode":"hold","microphone":"mic \"1\"","model":"parakeet_v3",)"
              R"("language":"en","cleanup_mode":"basic","emoji_policy":"whenSpoken","sound_set":"soft",)"
              R"("sound_volume":0.25,"launch_at_login":true,"onboarding_complete":false,"press_enter_command":true,)"
              R"("scratch_command":true})");
    // A volume that is not a number or out of range is never written as such.
    const auto written_volume = [](float volume) {
        Settings odd = build_default_settings();
        odd.sound_volume = volume;
        const std::string reply = encode_settings_reply(odd);
        // 15 is the length of "sound_volume": with its two quotation marks and the colon, so at is
        // where the number starts. The text up to the next comma is the number, which works
        // because this is not the last key.
        const auto at = reply.find("\"sound_volume\":") + 15;
        return reply.substr(at, reply.find(',', at) - at);
    };
    // NaN has no nearest bound and falls back to the default volume, while the infinity below is
    // clamped to the upper bound.
    EXPECT_EQ(written_volume(std::numeric_limits<float>::quiet_NaN()), "0.5");
    EXPECT_EQ(written_volume(std::numeric_limits<float>::infinity()), "1.0");
    EXPECT_EQ(written_volume(-2.0f), "0.0");
    // Negative zero lies within the range and keeps its sign, as it does when loaded from a file.
    EXPECT_EQ(written_volume(-0.0f), "-0.0");
    Settings copy = clone_settings(s);
    // Changes the clone's text in place; the original must not follow, which shows that the two
    // records do not share their strings.
    copy.microphone->append("x");
    EXPECT_EQ(*s.microphone, "mic \"1\"");
}

}  // namespace
}  // namespace quelvorant
