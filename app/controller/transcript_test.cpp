// The engine's answers: clean-up with the word lists, dictionary usage, the
// paste queue, holding during a shortcut recording, and what is announced.

#include <fstream>

#include <gtest/gtest.h>

#include "app/controller/controller_fixture.h"
#include "core/testing/blocked_saves.h"

namespace quelvorant::app {
namespace {

using namespace std::chrono_literals;
using testing::ControllerTest;
using testing::is_hidden;

using Pastes = std::vector<std::pair<std::string, bool>>;

// Hands the controller finished transcripts as the engine would and looks at what was pasted,
// copied, logged, played and announced. The helpers build answers and word list files for the
// tests below.
class Transcripts : public ControllerTest {
protected:
    Transcripts() {
        // Exact mode keeps the words as spoken, so the tests read plainly.
        change_settings([](Settings& s) {
            s.cleanup_mode = CleanupMode::Exact;
            s.press_enter_command = true;
            s.scratch_command = true;
        });
        // A window that is not the program's own is in front, so a paste needs no change of focus
        // unless a test arranges one.
        foreground->foreground = testing::kTargetWindow;
    }

    // Registers the id as in flight before the answer arrives, in the order a real request and its
    // reply would have. Text passes through clean-up with the current settings, so commands such
    // as "press enter" take effect here.
    void answer(std::uint64_t id, std::string text) {
        controller->in_flight.push_back(id);
        controller->dispatch(message::Transcribed{std::move(text), id});
    }

    // Copies the value under the lock. It is empty until a dictation with text has been delivered.
    std::optional<LastDictation> last_dictation() const {
        std::lock_guard lock(shared->status_lock);
        return shared->status.last_dictation;
    }

    static void write_text(const std::filesystem::path& path, std::string_view text) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the controller reads it. Binary mode keeps the bytes exactly as given.
        std::ofstream(path, std::ios::binary) << text;
    }

    static DictionaryEntry term(std::string text, bool enabled = true) {
        DictionaryEntry entry;
        // Copied before the move on the next line; the other way round, the id would be taken from
        // a moved-from string.
        entry.id = text;
        entry.term = std::move(text);
        entry.is_enabled = enabled;
        return entry;
    }
};

// Held together, they go out as one paste: a second Ctrl+V right after the first could
// find the second text on the clipboard before the app read the first.
TEST_F(Transcripts, AnswersDuringARecordingArePastedInArrivalOrderAfterIt) {
    foreground->own = {testing::kPillWindowHandle};
    // The program's own pill is in front, so the paste has to give focus back to the target window
    // first.
    foreground->foreground = testing::kPillWindowHandle;
    controller->target = testing::kTargetWindow;
    begin_capture(false, true);
    controller->in_flight = {1, 2};

    // Answer 2 comes before answer 1. The queue keeps the order of arrival and does not sort by
    // id, which the joined text below confirms.
    controller->dispatch(message::Transcribed{std::string("second answer"), 2});
    controller->dispatch(message::Transcribed{std::string("first answer"), 1});
    EXPECT_TRUE(paste->pastes.empty());
    EXPECT_EQ(controller->paste_queue.size(), 2u);
    EXPECT_TRUE(controller->in_flight.empty());

    controller->dispatch(message::Hotkey{hotkey::HotkeyEvent::Cancel});
    // The second value of each pair says whether Enter follows the text; neither answer asked for
    // it.
    EXPECT_EQ(paste->pastes, (Pastes{{"second answerfirst answer", false}}));
    EXPECT_EQ(foreground->focused, std::vector<WindowHandle>{testing::kTargetWindow}) << "focus given back once";
    // Although both went out in one paste, the last one in the queue is what is kept as the last
    // dictation.
    EXPECT_EQ(last_dictation()->text, "first answer");
    EXPECT_EQ(last_dictation()->at, clock->unix_millis());
    const auto dictations = shell->events("dictation");
    // One paste still announces each dictation on its own, and logs its own length: 13 for "second
    // answer" and 12 for "first answer". The cue belongs to the paste, so Done is played once.
    ASSERT_EQ(dictations.size(), 2u);
    EXPECT_EQ(dictations[0].payload, R"({"text":"second answer","pasted":true})");
    EXPECT_EQ(dictations[1].payload, R"({"text":"first answer","pasted":true})");
    EXPECT_EQ(logged("pasted 13 characters"), 1u);
    EXPECT_EQ(logged("pasted 12 characters"), 1u);
    EXPECT_EQ(cues(), (std::vector<Cue>{Cue::Done}));
}

TEST_F(Transcripts, AnswerDuringAShortcutRecordingIsHeldUntilDeliverHeld) {
    // No dictation is being captured here: a shortcut recording alone is enough to hold an answer
    // back.
    listeners->pending = true;
    answer(7, "held text");
    EXPECT_EQ(logged("dictation 7: held until the shortcut recording ends"), 1u);
    EXPECT_TRUE(paste->pastes.empty());
    // Held text does not keep the phase busy: the queue is not empty, yet the controller counts as
    // idle.
    EXPECT_EQ(phase(), DictationPhase::Idle);

    listeners->pending = false;
    controller->dispatch(message::DeliverHeld{});
    EXPECT_EQ(paste->pastes, (Pastes{{"held text", false}}));
    EXPECT_TRUE(controller->paste_queue.empty());
}

TEST_F(Transcripts, NothingHeardAndScratchedAreNotPasted) {
    struct Case {
        std::string raw;
        std::string_view log;
    };
    const Case cases[] = {
        {"", "dictation 1: nothing heard"},
        {"   ", "dictation 2: nothing heard"},
        {"Scratch that.", "dictation 3: scratched"},
    };
    // The ids run with the cases and are part of the expected log lines, so moving or adding a
    // case means renumbering its log text.
    std::uint64_t id = 1;
    for (const auto& c : cases) answer(id++, c.raw);
    for (const auto& c : cases) EXPECT_EQ(logged(c.log), 1u) << c.log;
    EXPECT_TRUE(paste->pastes.empty());
    // Not even the clipboard is touched, so whatever the user had copied survives an empty or
    // scratched take.
    EXPECT_TRUE(paste->copies.empty());
    EXPECT_EQ(paste->enters, 0);
    EXPECT_FALSE(last_dictation());
    EXPECT_TRUE(shell->events("dictation").empty());
    EXPECT_TRUE(cues().empty());

    // With the command switched off the words are a dictation like any other.
    change_settings([](Settings& s) { s.scratch_command = false; });
    answer(4, "scratch that");
    EXPECT_EQ(paste->pastes, (Pastes{{"scratch that", false}}));
}

TEST_F(Transcripts, PressEnterAloneSendsOnlyEnter) {
    answer(1, "first words");
    ASSERT_TRUE(last_dictation());
    // Cues and events of the first answer are cleared so the checks below see only the second. The
    // pastes are kept, which is why one paste is expected there and not none.
    sounds->played.clear();
    shell->emitted.clear();

    answer(2, "Press enter.");
    EXPECT_EQ(paste->enters, 1);
    EXPECT_EQ(paste->pastes.size(), 1u) << "no second paste";
    EXPECT_TRUE(paste->copies.empty()) << "the clipboard is left alone";
    EXPECT_EQ(cues(), std::vector<Cue>{Cue::Done});
    EXPECT_EQ(logged("pasted 0 characters in 0 ms and pressed Enter"), 1u);
    EXPECT_TRUE(is_hidden(pill()));
    // An answer that is only a command carries no text, so it must not replace the last dictation
    // with an empty one.
    EXPECT_EQ(last_dictation()->text, "first words") << "still there to copy";
    EXPECT_TRUE(shell->events("dictation").empty());

    // Enter refused: a Warn line, and no cue, no notice, no clipboard.
    sounds->played.clear();
    paste->enter_error = PlatformError::failed("a modifier key is still held, so Enter wasn't sent");
    answer(3, "press enter");
    EXPECT_EQ(logged("paste failed: a modifier key is still held, so Enter wasn't sent"), 1u);
    EXPECT_TRUE(cues().empty());
    EXPECT_TRUE(is_hidden(pill()));
    EXPECT_TRUE(paste->copies.empty());

    // Words before the command: pasted, then Enter.
    answer(4, "send it press enter");
    // The command is cut from the end and the space before it goes too: "send it press enter"
    // becomes "send it" with the Enter flag set.
    EXPECT_EQ(paste->pastes.back(), (std::pair<std::string, bool>{"send it", true}));
    EXPECT_EQ(paste->enters, 2);
}

// The extension is dropped whatever its case and the name is lowered, so "Slack.EXE" gives
// "slack". A name without the extension is kept whole, and no foreground app gives no inputs.
TEST(ClassificationInputs, ProcessNameWithoutExeAndTheTitle) {
    struct Case {
        std::optional<ForegroundApp> app;
        std::optional<ClassifyInputs> expected;
    };
    const Case cases[] = {
        {ForegroundApp{"code.exe", "main.cpp - Visual Studio Code"},
         ClassifyInputs{"code", "main.cpp - Visual Studio Code"}},
        {ForegroundApp{"Slack.EXE", std::nullopt}, ClassifyInputs{"slack", std::nullopt}},
        {ForegroundApp{"wine-preloader", std::nullopt}, ClassifyInputs{"wine-preloader", std::nullopt}},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(classification_inputs(c.app), c.expected);
    // What those inputs become.
    EXPECT_EQ(pipeline::classify_app("windowsterminal", std::nullopt, std::nullopt), pipeline::AppCategory::Code);
    EXPECT_EQ(pipeline::classify_app("slack", std::nullopt, std::nullopt), pipeline::AppCategory::WorkChat);
}

TEST_F(Transcripts, CleanupContextComesFromTheWordListsAndSettings) {
    Correction correction;
    correction.heard = "quell forant";
    correction.written = "Quelvorant";
    Snippet on;
    on.trigger = "sig";
    on.expansion = "Best wishes";
    // A copy of the enabled snippet with another trigger, switched off, so that it is the one to
    // be left out of the context.
    Snippet off = on;
    off.trigger = "old";
    off.is_enabled = false;
    ASSERT_TRUE(write_dictionary_file(word_lists.dictionary, {term("Zorblax"), term("Offterm", false)}));
    ASSERT_TRUE(write_corrections_file(word_lists.corrections, {correction}));
    ASSERT_TRUE(write_snippets_file(word_lists.snippets, {on, off}));
    change_settings([](Settings& s) {
        s.language = "auto";
        s.emoji_policy = EmojiPolicy::Expressive;
    });

    const LoadedCleanupContext loaded = controller->load_cleanup_context(settings_snapshot(*shared));
    EXPECT_EQ(loaded.context.language, "auto");
    EXPECT_EQ(loaded.context.terms, std::vector<std::string>{"Zorblax"});
    // The vocabulary holds the same enabled terms as the clean-up context; the disabled "Offterm"
    // is in neither.
    EXPECT_EQ(loaded.vocabulary, loaded.context.terms);
    ASSERT_EQ(loaded.context.corrections.size(), 1u);
    EXPECT_EQ(loaded.context.corrections[0].written, "Quelvorant");
    ASSERT_EQ(loaded.context.snippets.size(), 1u);
    EXPECT_EQ(loaded.context.snippets[0].trigger, "sig");
    // The policy travels as a plain number, so this pins the value of Expressive: reordering the
    // enum would change what clean-up receives.
    EXPECT_EQ(loaded.context.emoji_policy, 2);
}

TEST_F(Transcripts, UsageIsCountedInTheDictionaryFile) {
    ASSERT_TRUE(write_dictionary_file(word_lists.dictionary, {term("Zorblax"), term("Unused")}));
    answer(1, "I like Zorblax and Zorblax");
    const auto entries = read_dictionary_file(word_lists.dictionary);
    ASSERT_TRUE(entries);
    // The term is said twice but the count goes from 0 to 1: usage is counted once for each
    // dictation, not for each mention.
    EXPECT_EQ((*entries)[0].usage_count, 1);
    EXPECT_EQ((*entries)[1].usage_count, 0);
    EXPECT_EQ(paste->pastes.size(), 1u);
}

TEST_F(Transcripts, UnreadableOrUnwritableWordListsStillPaste) {
    struct Case {
        std::string_view name;
        std::function<void(const WordListPaths&)> arrange;
        // Each entry is only the start of a log line's message, since the details of the error
        // follow it. A broken dictionary gives two, because both loading the context and recording
        // usage read it.
        std::vector<std::string_view> warnings;
    };
    const Case cases[] = {
        {"dictionary with invalid JSON",
         [](const WordListPaths& files) { write_text(files.dictionary, "{not json"); },
         {"dictionary unreadable: json: ", "dictionary unreadable, usage not recorded: json: "}},
        {"corrections with invalid JSON",
         [](const WordListPaths& files) { write_text(files.corrections, "[1, 2"); },
         {"corrections unreadable: json: "}},
        {"snippets with invalid JSON",
         [](const WordListPaths& files) { write_text(files.snippets, "\"a string\""); },
         {"snippets unreadable: json: "}},
        {"dictionary that cannot be written",
         [](const WordListPaths& files) {
             // The term has to occur in the answer "Zorblax works"; without a match there would be
             // no usage to save and no failed save to see. A failed ASSERT here leaves only this
             // lambda.
             ASSERT_TRUE(write_dictionary_file(files.dictionary, {term("Zorblax")}));
             quelvorant::testing::block_saves(files.dictionary);
         },
         {"could not save dictionary usage: io: "}},
    };
    std::uint64_t id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no word lists at all. A missing list is not an error, so only the
        // file that the case arranges can cause warnings.
        for (const auto& path : {word_lists.dictionary, word_lists.corrections, word_lists.snippets})
            std::filesystem::remove_all(path);
        quelvorant::testing::unblock_saves(word_lists.dictionary);
        c.arrange(word_lists);
        log->clear();
        paste->pastes.clear();

        answer(id++, "Zorblax works");
        EXPECT_EQ(paste->pastes, (Pastes{{"Zorblax works", false}}));
        for (const auto warning : c.warnings) EXPECT_EQ(logged(warning), 1u) << warning;
        // Every expected warning contains exactly one of these two phrases, so equal totals mean
        // that no other word list complained.
        EXPECT_EQ(log->matching("unreadable").size() + log->matching("could not save").size(), c.warnings.size());
    }
}

TEST_F(Transcripts, EngineErrorOnTheRecordingPillOnlyWhileQuiet) {
    answer(1, "");
    controller->in_flight.push_back(2);
    controller->dispatch(message::Transcribed{std::unexpected(std::string("The speech engine crashed on this recording.")), 2});
    EXPECT_TRUE(same_pill_state(pill(), PillState{PillState::Error{"The speech engine crashed on this recording."}}));
    EXPECT_EQ(controller->notice_deadline, clock->now() + 6s);

    controller->notice_deadline.reset();
    begin_capture(false, true);
    // Puts the recording state on the pill, so that the failed answer has something it could
    // wrongly replace.
    set_pill_state(*shared, controller->recording_pill());
    controller->in_flight.push_back(3);
    controller->dispatch(message::Transcribed{std::unexpected(std::string("transcription failed: boom")), 3});
    EXPECT_TRUE(same_pill_state(pill(), controller->recording_pill())) << "the recording keeps the pill";
    // The second failure is heard even though the pill does not show it: the error cue does not
    // depend on the pill being free.
    EXPECT_EQ(cues(), (std::vector<Cue>{Cue::Error, Cue::Error}));
    EXPECT_TRUE(controller->paste_queue.empty());
}

}  // namespace
}  // namespace quelvorant::app
