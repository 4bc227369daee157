// Whole dictations through the test build of the program under Wine: the
// shortcut held in notepad while the microphone speaks, the text pasted, the
// cues played in order and the clipboard given back; and a burst of them. With
// random-weight models the words are not the spoken ones: the pasted text must
// be what the same model and clean-up give for the same take when called directly.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/e2e/testing/dictation_run.h"
#include "app/e2e/testing/program_process.h"
#include "app/sounds/cues.h"
#include "app/sounds/mixer.h"
#include "app/sounds/testing/played_cue.h"
#include "core/pipeline/app_category.h"
#include "core/pipeline/cleanup.h"
#include "engine/catalogue.h"
#include "engine/engine.h"
#include "core/os/text.h"

namespace quelvorant::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kTestBuild = QV_TEST_BUILD;
const fs::path kTinyModel = QV_TINY_MODEL;

// What the speakers played, as floats (the test device takes 16-bit mono).
std::vector<float> played_sound() {
    const char* dir = std::getenv("QV_PLAYED_DIR");
    std::vector<float> samples;
    if (dir == nullptr) return samples;
    fs::path best;
    std::uintmax_t best_size = 0;
    for (const auto& entry : fs::directory_iterator(fs::path("Z:" + std::string(dir))))
        if (entry.file_size() >= best_size) best = entry.path(), best_size = entry.file_size();
    std::ifstream in(best, std::ios::binary);
    std::vector<std::int16_t> raw(best_size / 2);
    in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size() * 2));
    samples.reserve(raw.size());
    for (const auto value : raw) samples.push_back(value / 32768.0f);
    return samples;
}

constexpr float kQuantum = 1.5f / 32768.0f;

std::optional<std::string> take_string(const json::Value& take, std::string_view key) {
    const auto* value = take.find(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->as_string();
}

// What the program should have pasted for this raw text, with the settings it ran
// with, empty word lists and notepad in front.
pipeline::CleanupOutcome expected_cleanup(std::string_view raw, const Settings& settings, std::string_view title) {
    pipeline::CleanupContext context;
    context.language = settings.language;
    context.emoji_policy = static_cast<std::uint8_t>(settings.emoji_policy);
    pipeline::CleanupOptions options;
    options.press_enter_command = settings.press_enter_command;
    options.scratch_command = settings.scratch_command;
    // The controller classifies by the image name without ".exe", and the title.
    options.category = pipeline::classify_app("notepad", std::nullopt, title);
    return pipeline::clean_transcript(raw, settings.cleanup_mode == CleanupMode::Basic, context, options);
}

// Every take's cleaned text, in the order of the takes.
std::string every_take_cleaned(const json::Value& raws, const testing::DictationOutcome& outcome) {
    std::string text;
    for (const auto& raw : raws.as_array())
        text += expected_cleanup(raw.as_string(), outcome.settings, os::narrow(outcome.notepad_title)).text;
    return text;
}

TEST(Dictation, HeldInNotepadPastesWhatTheModelAndCleanUpGiveAndPutsTheClipboardBack) {
    std::string error;
    const auto outcome = testing::run_dictation({.program = kTestBuild, .model_file = kTinyModel}, error);
    ASSERT_TRUE(error.empty()) << error;

    // The clipboard holds what it held before.
    EXPECT_EQ(outcome.clipboard_after_restore, std::wstring(L"clipboard before the dictation"));

    // The same model on the same take, called directly, gives the same raw text...
    const auto* entry = engine::find_model("whisper_large_v3_turbo");
    ASSERT_NE(entry, nullptr);
    auto engine = engine::load_engine(kTinyModel, *entry);
    ASSERT_TRUE(engine.has_value()) << engine.error().display();
    const auto language = take_string(outcome.take, "language");
    std::vector<std::string> vocabulary;
    if (const auto* words = outcome.take.find("vocabulary"); words && words->is_array())
        for (const auto& word : words->as_array()) vocabulary.push_back(word.as_string());
    ASSERT_GT(outcome.samples.size(), 16000u) << "the take is shorter than a second";
    auto direct = engine->transcribe(outcome.samples, language, vocabulary);
    ASSERT_TRUE(direct.has_value()) << direct.error().display();
    EXPECT_EQ(take_string(outcome.take, "raw"), *direct);

    // ...and clean-up turns it into exactly what notepad received.
    const auto cleaned = expected_cleanup(*direct, outcome.settings, os::narrow(outcome.notepad_title));
    ASSERT_FALSE(cleaned.text.empty()) << "the model gave nothing to paste for this take: " << *direct;
    EXPECT_EQ(os::narrow(outcome.pasted), cleaned.text) << "raw: " << *direct;
    std::printf("take %.2f s, raw \"%s\", pasted \"%s\"\n", outcome.samples.size() / 16000.0, direct->c_str(),
                os::narrow(outcome.pasted).c_str());

    // Start, stop and done cues, whole and in this order.
    const auto played = played_sound();
    ASSERT_FALSE(played.empty()) << "nothing was played";
    std::size_t from = 0;
    for (const Cue cue : {Cue::Start, Cue::Stop, Cue::Done}) {
        const auto decoded = sounds::CueCache().decode_cue(outcome.settings.sound_set, cue);
        ASSERT_TRUE(decoded.has_value());
        const auto expected = sounds::convert_cue(*decoded, 1, 48000, outcome.settings.sound_volume);
        const auto found = sounds::testing::find_cue(played, expected, from, 2 * kQuantum, kQuantum);
        ASSERT_TRUE(found.has_value()) << "cue " << static_cast<int>(cue) << " not found after sample " << from;
        std::printf("cue %d at %.3f s, %zu samples of silence inside\n", static_cast<int>(cue), found->at / 48000.0,
                    found->silence_inside);
        from = found->end;
    }
}

// Sentence after sentence with short pauses: each answer arrives during the next
// hold, and its paste comes when the user is already pressing the shortcut again.
TEST(Dictation, ABurstOfHoldsWithShortPausesPastesEveryTakeOnceInOrderAndPutsTheClipboardBack) {
    std::string error;
    const auto outcome = testing::run_dictation({.program = kTestBuild,
                                                 .model_file = kTinyModel,
                                                 .shortcut = "Ctrl+Win",
                                                 .keys = {VK_CONTROL, VK_LWIN},
                                                 .hold = 3000ms,
                                                 .pauses = {50ms, 150ms, 50ms}},
                                                error);
    ASSERT_TRUE(error.empty()) << error;

    EXPECT_EQ(outcome.clipboard_after_restore, std::wstring(L"clipboard before the dictation"));
    EXPECT_EQ(outcome.log.find("paste failed"), std::string::npos) << outcome.log;

    // Every hold was recorded whole enough to be transcribed...
    const auto* raws = outcome.take.find("raws");
    ASSERT_TRUE(raws != nullptr && raws->is_array()) << outcome.log;
    ASSERT_EQ(raws->as_array().size(), 4u) << outcome.log;
    // ...and notepad holds each cleaned text once, in the order of the holds.
    std::string expected;
    int texts = 0;
    for (const auto& raw : raws->as_array()) {
        ASSERT_TRUE(raw.is_string());
        const auto cleaned = expected_cleanup(raw.as_string(), outcome.settings, os::narrow(outcome.notepad_title));
        if (cleaned.text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        expected += cleaned.text;
        ++texts;
    }
    ASSERT_GE(texts, 2) << "the model gave too few texts to tell their order by";
    EXPECT_EQ(os::narrow(outcome.pasted), expected) << outcome.log;
    // Each press after the first comes while the earlier take's paste may run.
    for (std::size_t take = 0; take < outcome.press_to_start_ms.size(); ++take)
        std::printf("take %zu: press to \"dictation started\" %lld ms\n", take + 1,
                    static_cast<long long>(outcome.press_to_start_ms[take]));
}

// The paste sends Ctrl down, V, Ctrl up. A press of Ctrl+Win whose Ctrl goes down
// in between is still a press: its dictation starts, and its text follows.
TEST(Dictation, APressWhoseCtrlGoesDownInsideAPasteStartsItsDictation) {
    std::string error;
    const auto outcome = testing::run_dictation({.program = kTestBuild,
                                                 .model_file = kTinyModel,
                                                 .shortcut = "Ctrl+Win",
                                                 .keys = {VK_CONTROL, VK_LWIN},
                                                 .hold = 3000ms,
                                                 .pauses = {0ms},
                                                 .press_inside_first_paste = L"Local\\quelvorant-e2e-paste"},
                                                error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(testing::count_in_log("controller: dictation started"), 2) << outcome.log;
    EXPECT_EQ(outcome.log.find("paste failed"), std::string::npos) << outcome.log;
    EXPECT_EQ(outcome.clipboard_after_restore, std::wstring(L"clipboard before the dictation"));

    const auto* raws = outcome.take.find("raws");
    ASSERT_TRUE(raws != nullptr && raws->is_array()) << outcome.log;
    ASSERT_EQ(raws->as_array().size(), 2u) << outcome.log;
    EXPECT_EQ(os::narrow(outcome.pasted), every_take_cleaned(*raws, outcome)) << outcome.log;
    if (outcome.press_to_start_ms.size() == 2)
        std::printf("press inside the paste to \"dictation started\" %lld ms\n",
                    static_cast<long long>(outcome.press_to_start_ms[1]));
}

// Quit from the tray while the take is being transcribed: the program waits for it, says
// so, and ends with the take's text on the clipboard, not pasted.
TEST(Dictation, QuitWhileTheTakeIsTranscribedEndsWithItsTextOnTheClipboard) {
    std::string error;
    const auto outcome = testing::run_dictation({.program = kTestBuild,
                                                 .model_file = kTinyModel,
                                                 .quit_while_transcribing = L"Local\\quelvorant-e2e-answer"},
                                                error);
    ASSERT_TRUE(error.empty()) << error;
    const auto* raws = outcome.take.find("raws");
    ASSERT_TRUE(raws != nullptr && raws->is_array()) << outcome.log;
    ASSERT_EQ(raws->as_array().size(), 1u) << outcome.log;
    const std::string expected = every_take_cleaned(*raws, outcome);
    ASSERT_FALSE(expected.empty()) << "the model gave nothing to paste for this take";
    EXPECT_TRUE(outcome.pasted.empty()) << outcome.log;
    EXPECT_EQ(outcome.clipboard_after_restore, os::widen(expected)) << outcome.log;
    EXPECT_NE(outcome.log.find("exiting with 1 dictations not pasted yet: they are on the clipboard"), std::string::npos)
        << outcome.log;
    EXPECT_EQ(outcome.log.find("dropped at exit"), std::string::npos) << outcome.log;
    EXPECT_TRUE(outcome.log.ends_with("INFO  quelvorant_app: Quelvorant exiting\n")) << outcome.log;
}

// The user's Ctrl goes down from 20 ms before the paste's own Ctrl down to after
// its Ctrl up, while the system's key state may still lag the user's event: every
// one of those presses starts its dictation, and every text lands in order.
TEST(Dictation, APressWhoseCtrlGoesDownAroundAPastesCtrlStartsItsDictationAtEveryOffset) {
    using std::chrono::milliseconds;
    const std::vector<milliseconds> offsets{20ms, 11ms, 5ms, 2ms, 1ms, 0ms, -1ms, -3ms, -30ms};
    std::string error;
    const auto outcome = testing::run_dictation({.program = kTestBuild,
                                                 .model_file = kTinyModel,
                                                 .shortcut = "Ctrl+Win",
                                                 .keys = {VK_CONTROL, VK_LWIN},
                                                 .hold = 2000ms,
                                                 .first_key_before_paste = offsets},
                                                error);
    ASSERT_TRUE(error.empty()) << error;
    const int takes = 1 + static_cast<int>(offsets.size());
    EXPECT_EQ(testing::count_in_log("controller: dictation started"), takes) << outcome.log;
    EXPECT_EQ(testing::count_in_log("dictation discarded"), 0) << outcome.log;
    EXPECT_EQ(outcome.log.find("paste failed"), std::string::npos) << outcome.log;
    EXPECT_EQ(outcome.clipboard_after_restore, std::wstring(L"clipboard before the dictation"));

    const auto* raws = outcome.take.find("raws");
    ASSERT_TRUE(raws != nullptr && raws->is_array()) << outcome.log;
    ASSERT_EQ(raws->as_array().size(), static_cast<std::size_t>(takes)) << outcome.log;
    EXPECT_EQ(os::narrow(outcome.pasted), every_take_cleaned(*raws, outcome)) << outcome.log;
}

}  // namespace
}  // namespace quelvorant::app
