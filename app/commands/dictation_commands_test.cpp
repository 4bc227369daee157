// The dictation, microphone and sound bodies over a real shared state and the
// controller's fakes.
#include "app/commands/dictation_commands.h"

#include "app/commands/command_fixture.h"

namespace quelvorant::commands {
namespace {

using testing::CommandFixture;

// Runs the commands that do nothing but send through one table, checking the reply, the message
// and the log line of each.
TEST(ControllerCommands, SendOneMessageEachAndNeverWait) {
    struct Case {
        const char* name;
        // A plain function pointer: the lambdas in the table capture nothing, so they convert to
        // it while fixing the extra argument, such as the window or on/off.
        CommandResult (*run)(const CommandServices&);
        // The message's index in the variant, taken from a constructed message so that reordering
        // the variant's types doesn't break the table.
        std::size_t kind;
        const char* line;  // logged before sending, or nullptr
    };
    const Case cases[] = {
        {"toggle", toggle_dictation, app::ControllerMessage(app::message::ToggleDictation{}).index(), nullptr},
        {"cancel from main", [](const CommandServices& s) { return cancel_dictation(s, "main"); },
         app::ControllerMessage(app::message::CancelDictation{}).index(), nullptr},
        {"cancel from pill", [](const CommandServices& s) { return cancel_dictation(s, "pill"); },
         app::ControllerMessage(app::message::CancelDictation{}).index(), "pill: cancel"},
        {"finish", finish_dictation, app::ControllerMessage(app::message::FinishDictation{}).index(), "pill: finish"},
        {"pill clicked", pill_clicked, app::ControllerMessage(app::message::GiveFocusBack{}).index(), nullptr},
        {"mic test on", [](const CommandServices& s) { return mic_test(s, true); },
         app::ControllerMessage(app::message::MicTestOn{}).index(), nullptr},
        {"mic test off", [](const CommandServices& s) { return mic_test(s, false); },
         app::ControllerMessage(app::message::MicTestOff{}).index(), nullptr},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so messages and log records don't carry over from the one
        // before.
        CommandFixture f;
        EXPECT_EQ(c.run(f.services), "null") << c.name;
        // Compares the whole drained list, so a second message fails the test just as a missing
        // one does.
        EXPECT_EQ(f.controller_messages(), std::vector<std::size_t>{c.kind}) << c.name;
        const auto records = f.log->records();
        if (c.line) {
            ASSERT_EQ(records.size(), 1u) << c.name;
            EXPECT_EQ(records[0].message, c.line);
            EXPECT_EQ(records[0].level, log::Level::Info);
            EXPECT_EQ(records[0].target, "quelvorant_app::commands");
        } else {
            EXPECT_TRUE(records.empty()) << c.name;
        }

        // With the controller gone the reply is the same.
        f.controller = {};
        // The assignment above destroyed the old receiver, so this send has nobody to take it.
        EXPECT_EQ(c.run(f.services), "null") << c.name;
    }
}

TEST(PillState, RepliesTheStateThePillWasLastGiven) {
    CommandFixture f;
    // Before anything sets the pill's state, the reply is Hidden.
    EXPECT_EQ(pill_state(f.services), encode_pill_state_reply(PillState{PillState::Hidden{}}));
    app::set_pill_state(*f.state, PillState{PillState::Processing{}});
    EXPECT_EQ(pill_state(f.services), encode_pill_state_reply(PillState{PillState::Processing{}}));
}

TEST(CopyLastDictation, CopiesTheTextOrSaysNothingWasDictated) {
    CommandFixture f;
    const auto none = copy_last_dictation(f.services);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Nothing dictated yet.");
    // With nothing dictated the clipboard must not be touched, or the user would lose what was on
    // it.
    EXPECT_TRUE(f.paste->copies.empty());

    {
        // The scope ends before the command runs, because the command locks `status_lock` on this
        // same thread and would otherwise block on it.
        std::lock_guard lock(f.state->status_lock);
        f.state->status.last_dictation = LastDictation{"hello there", 0, true};
    }
    EXPECT_EQ(copy_last_dictation(f.services), "null");
    EXPECT_EQ(f.paste->copies, std::vector<std::string>{"hello there"});
    // The text is left on the clipboard but not pasted into any window.
    EXPECT_TRUE(f.paste->pastes.empty());

    // From here on the fake refuses the copy; the command has to pass its error text on unchanged.
    f.paste->copy_error = platform::PlatformError::failed("the clipboard is busy");
    const auto failed = copy_last_dictation(f.services);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), platform::PlatformError::failed("the clipboard is busy").display());
    std::lock_guard lock(f.state->status_lock);
    // The failed copy leaves the last dictation in place, so the user can try again.
    EXPECT_EQ(f.state->status.last_dictation->text, "hello there");
}

TEST(ListMicrophones, ListsTheDevicesInOrderOrNone) {
    CommandFixture f;
    EXPECT_EQ(list_microphones(f.services), "[]");
    // The quotes in the first name show that names are escaped in the reply, and the default
    // device comes second to show that the list isn't sorted by it.
    f.microphone->devices = {{"wasapi:{1}", "Headset \"Pro\"", false}, {"wasapi:{2}", "Array", true}};
    EXPECT_EQ(list_microphones(f.services),
              R"([{"id":"wasapi:{1}","name":"Headset \"Pro\"","is_default":false},)"
              R"({"id":"wasapi:{2}","name":"Array","is_default":true}])");
}

TEST(SoundSets, FiveSetsWithThockLackingDone) {
    const auto sets = sound_set_entries();
    ASSERT_EQ(sets.size(), 5u);
    const char* ids[] = {"click", "soft", "wood", "analog", "thock"};
    for (std::size_t i = 0; i < sets.size(); ++i) {
        EXPECT_EQ(sets[i].id, ids[i]);
        // Index 4 is thock, the one set without a done sound.
        EXPECT_EQ(sets[i].has_done, i != 4) << sets[i].id;
    }
    EXPECT_EQ(sets[4].name, "Thock");
    EXPECT_EQ(sets[4].summary, "A deep, creamy keyboard key");
    EXPECT_EQ(sound_sets(), encode_sound_sets_reply(sets));
}

TEST(PreviewSound, PassesExactlyWhatThePageAsked) {
    CommandFixture f;
    // Thock has no done cue, yet the request still reaches the player, since deciding what stays
    // silent isn't the command's job.
    EXPECT_EQ(preview_sound(f.services, "thock", Cue::Done, 0.8f), "null");
    EXPECT_EQ(preview_sound(f.services, "wood", Cue::Error, 3.0f), "null");
    ASSERT_EQ(f.sounds->played.size(), 2u);
    EXPECT_EQ(f.sounds->played[0].sound_set, "thock");
    EXPECT_EQ(f.sounds->played[0].cue, Cue::Done);
    EXPECT_EQ(f.sounds->played[1].volume, 3.0f);  // the sound thread clamps
}

}  // namespace
}  // namespace quelvorant::commands
