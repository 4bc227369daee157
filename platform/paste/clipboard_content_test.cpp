/*
 * Checks the portable half of the clipboard handling against a fake clipboard held in memory: how
 * formats are ranked, how text is converted, and how the clipboard is saved, restored or replaced
 * by dictated text. The snapshot tests pass in a clock that moves when a read hook advances it, so
 * slow reads are simulated without sleeping. A format that is dropped shows as a missing snapshot
 * entry and, where the test looks for one, as a captured warning. Expected values include the
 * order of entries, so these tests also fix the order in which formats are read and set.
 */
#include "platform/paste/clipboard_content.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "platform/paste/testing/fake_system.h"

namespace quelvorant::paste {
namespace {

using namespace std::chrono_literals;
using testing::bytes_of;
using testing::FakeClipboard;

TEST(FormatClass, TextFirstImagesLaterUnsavableNever) {
    struct Case {
        // The number alone decides for the predefined formats. The rows from 0xC001 up to 0xC01C
        // are told apart by their name, so those numbers are arbitrary.
        std::uint32_t format;
        std::optional<std::string_view> name;
        // The class that sets the reading order, 0 before 3. No value means the format is left out
        // of a snapshot altogether.
        std::optional<int> expected;
    };
    // The rows 0x200, 0x300, 0x3FF and 0x400 pin the edges of a range: the first three are not
    // saved, while 0x400 falls into class 3. 0xC007 has no name to look up and still gets class 3,
    // so an unknown format is saved late rather than dropped.
    const Case cases[] = {
        {cf::kUnicodeText, {}, 0},
        {cf::kHdrop, {}, 0},
        {cf::kText, {}, 1},
        {cf::kOemText, {}, 1},
        {cf::kLocale, {}, 1},
        {0xC001, "HTML Format", 1},
        {0xC002, "Rich Text Format", 1},
        {0xC003, "Preferred DropEffect", 1},
        {0xC004, "UniformResourceLocatorW", 1},
        {cf::kDib, {}, 2},
        {cf::kDibV5, {}, 2},
        {0xC005, "PNG", 2},
        {cf::kEnhMetafile, {}, 3},
        {cf::kDspText, {}, 3},
        {0xC006, "Some App Format", 3},
        {0xC007, std::nullopt, 3},
        {cf::kBitmap, {}, std::nullopt},
        {cf::kMetafilePict, {}, std::nullopt},
        {cf::kPalette, {}, std::nullopt},
        {cf::kOwnerDisplay, {}, std::nullopt},
        {cf::kDspBitmap, {}, std::nullopt},
        {cf::kDspMetafilePict, {}, std::nullopt},
        {cf::kDspEnhMetafile, {}, std::nullopt},
        {0x200, {}, std::nullopt},
        {0x300, {}, std::nullopt},
        {0x3FF, {}, std::nullopt},
        {0x400, {}, 3},
        {0xC010, "Native", std::nullopt},
        {0xC011, "OwnerLink", std::nullopt},
        {0xC012, "ObjectLink", std::nullopt},
        {0xC013, "Link Source", std::nullopt},
        {0xC014, "Embed Source", std::nullopt},
        {0xC015, "FileContents", std::nullopt},
        {0xC016, "Embedded Object", std::nullopt},
        {0xC017, "Ole Private Data", std::nullopt},
        {0xC018, "Object Descriptor", std::nullopt},
        {0xC019, "FileGroupDescriptor", std::nullopt},
        {0xC01A, "FileGroupDescriptorW", std::nullopt},
        {0xC01B, "Link Source Descriptor", std::nullopt},
        // Names are exact.
        {0xC01C, "html format", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(format_class(c.format, c.name), c.expected) << std::hex << c.format;
}

TEST(ClipboardText, LineFeedsBecomeCrLfAndTheTextEndsInNul) {
    struct Case {
        std::string_view text;
        std::u16string expected;
    };
    // A line feed gains a carriage return unless one already stands before it: in "\r\n\n" the
    // first pair stays as it is and just the second line feed is expanded. A carriage return on
    // its own is left alone. Empty text still yields one unit, the closing NUL.
    const Case cases[] = {
        {"", std::u16string(1, u'\0')},
        {"one\ntwo", std::u16string(u"one\r\ntwo") + u'\0'},
        {"one\r\ntwo", std::u16string(u"one\r\ntwo") + u'\0'},
        {"\n\n", std::u16string(u"\r\n\r\n") + u'\0'},
        {"\r\n\n", std::u16string(u"\r\n\r\n") + u'\0'},
        {"lone\rcr", std::u16string(u"lone\rcr") + u'\0'},
        {"caf\u00e9 \U0001F600\n", std::u16string(u"caf\u00e9 \U0001F600\r\n") + u'\0'},
    };
    for (const auto& c : cases) EXPECT_EQ(clipboard_text(c.text), c.expected) << c.text;
}

// Gives each test its own empty clipboard, a clock it controls and a log capture. `clock` reads
// `time` through `this`, so a hook that changes `time` is seen at the next look at the clock.
struct SnapshotTest : ::testing::Test {
    FakeClipboard clipboard;
    SteadyTime time{};
    Clock clock = [this] { return time; };
    log::CaptureSink::Installed log = log::CaptureSink::install();
};

TEST_F(SnapshotTest, SavesInListedOrderWithoutUnsavableFormats) {
    const auto html = clipboard.id("HTML Format");
    const auto ole = clipboard.id("Ole Private Data");
    // The formats go on in an order that differs from the reading order, with Unicode text near
    // the end, so the two orders can be told apart below.
    clipboard.put(cf::kDib, bytes_of("dib"));
    clipboard.put(cf::kBitmap, bytes_of("hbitmap"));
    clipboard.put(html, bytes_of("<b>x</b>"));
    clipboard.put(ole, bytes_of("ole"));
    clipboard.put(cf::kEnhMetafile, bytes_of("emf"), FormatKind::EnhancedMetafile);
    clipboard.put(cf::kUnicodeText, FakeClipboard::utf16_bytes("x"));
    // 0x250 lies between 0x200 and 0x3FF, the range that is not saved.
    clipboard.put(0x250, bytes_of("private"));

    std::vector<std::uint32_t> read_order;
    // Records the reads as they happen, because the snapshot itself doesn't show in which order
    // its entries were read.
    clipboard.on_read = [&](std::uint32_t format) { read_order.push_back(format); };
    const auto snapshot = take_clipboard_snapshot(clipboard, clock);

    // The listed order of the clipboard comes back even though reading went by class. The bitmap,
    // the OLE data and 0x250 are gone.
    const Snapshot expected = {
        {cf::kDib, FormatKind::MemoryBlock, bytes_of("dib")},
        {html, FormatKind::MemoryBlock, bytes_of("<b>x</b>")},
        {cf::kEnhMetafile, FormatKind::EnhancedMetafile, bytes_of("emf")},
        {cf::kUnicodeText, FormatKind::MemoryBlock, FakeClipboard::utf16_bytes("x")},
    };
    EXPECT_EQ(snapshot, expected);
    // Read by class: text, then text-like, then images, then the rest.
    EXPECT_EQ(read_order, (std::vector<std::uint32_t>{cf::kUnicodeText, html, cf::kDib, cf::kEnhMetafile}));
}

TEST_F(SnapshotTest, OutOfTimeKeepsTheTextLikeFormats) {
    const auto html = clipboard.id("HTML Format");
    const auto png = clipboard.id("PNG");
    // The images are listed first, so reading in listed order would spend the time on them and
    // leave the text late.
    clipboard.put(png, bytes_of("png"));
    clipboard.put(cf::kDib, bytes_of("dib"));
    clipboard.put(cf::kText, bytes_of("ansi"));
    clipboard.put(html, bytes_of("html"));
    clipboard.put(cf::kUnicodeText, FakeClipboard::utf16_bytes("x"));
    // Each read takes 400 ms: the text-like formats are late too, but kept.
    clipboard.on_read = [&](std::uint32_t) { time += 400ms; };
    const auto snapshot = take_clipboard_snapshot(clipboard, clock);

    std::vector<std::uint32_t> saved;
    for (const auto& format : snapshot) saved.push_back(format.format);
    // The text-like formats finish at 1,200 ms; the images after them are out of time.
    EXPECT_EQ(saved, (std::vector<std::uint32_t>{cf::kText, html, cf::kUnicodeText}));
    // One warning for each of the two images, and none for the late text-like formats.
    EXPECT_EQ(log->matching("out of time saving the clipboard").size(), 2u);
    EXPECT_EQ(log->matching(fmt::format("format {} won't be restored", png)).size(), 1u);
}

TEST_F(SnapshotTest, ImageReadJustInTimeIsKept) {
    clipboard.put(cf::kDib, bytes_of("dib"));
    clipboard.put(cf::kUnicodeText, FakeClipboard::utf16_bytes("x"));
    // The text read moves the clock from 0 to 750 ms and the image read from 750 to 1,500 ms. The
    // image is still kept, unlike those in the test above, whose turn came at 1,200 ms.
    clipboard.on_read = [&](std::uint32_t) { time += 750ms; };
    EXPECT_EQ(take_clipboard_snapshot(clipboard, clock).size(), 2u);
}

TEST_F(SnapshotTest, SizeBudgetSkipsWhatWouldPassIt) {
    // Ten bytes short of the whole budget, so a few bytes decide what else fits.
    const std::vector<std::byte> big(kSnapshotBytes - 10, std::byte{1});
    clipboard.put(cf::kUnicodeText, FakeClipboard::utf16_bytes("hi"));  // 6 bytes
    clipboard.put(cf::kDib, big);
    clipboard.put(cf::kDibV5, bytes_of("small"));
    // 12 bytes, against the 4 that are left.
    clipboard.put(cf::kEnhMetafile, bytes_of("emf-too-much"), FormatKind::EnhancedMetafile);
    const auto snapshot = take_clipboard_snapshot(clipboard, clock);

    std::vector<std::uint32_t> saved;
    for (const auto& format : snapshot) saved.push_back(format.format);
    // 6 + (64 MiB - 10) leaves 4 bytes: "small" and the metafile no longer fit.
    EXPECT_EQ(saved, (std::vector<std::uint32_t>{cf::kUnicodeText, cf::kDib}));
    EXPECT_EQ(log->matching(fmt::format("format {} (5 bytes) is too large to restore", cf::kDibV5)).size(), 1u);
    // A metafile that does not fit is skipped without the size warning.
    EXPECT_TRUE(log->matching(fmt::format("format {} (", cf::kEnhMetafile)).empty());
}

TEST_F(SnapshotTest, UnreadableFormatIsSkippedAndTheRestSaved) {
    clipboard.put(cf::kUnicodeText, FakeClipboard::utf16_bytes("x"));
    clipboard.put(cf::kDib, bytes_of("dib"));
    // The format stays listed but its read fails. It is also the first one read, so a failure
    // there must not end the loop.
    clipboard.unreadable.insert(cf::kUnicodeText);
    const auto snapshot = take_clipboard_snapshot(clipboard, clock);
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].format, cf::kDib);
}

TEST_F(SnapshotTest, RestoreSetsEveryFormatAndMarksAllButItsOwnMarks) {
    // The user's own content already carries one of the three marks, with a value of its own.
    const auto ignore = clipboard.id("Clipboard Viewer Ignore");
    const Snapshot snapshot = {
        {cf::kUnicodeText, FormatKind::MemoryBlock, FakeClipboard::utf16_bytes("mine")},
        {ignore, FormatKind::MemoryBlock, bytes_of("\x01")},
        {cf::kEnhMetafile, FormatKind::EnhancedMetafile, bytes_of("emf")},
    };
    // Stands for the dictation on the clipboard. It is missing from the expected entries, so a
    // restore has to empty the clipboard before it sets anything.
    clipboard.put(cf::kText, bytes_of("dictation"));
    restore_clipboard_snapshot(clipboard, snapshot);

    // The snapshot comes first, in its own order, then the two marks it lacked, four zero bytes
    // each. The mark it did hold keeps its single byte and is not added a second time.
    const std::vector<FakeClipboard::Entry> expected = {
        {cf::kUnicodeText, FormatKind::MemoryBlock, FakeClipboard::utf16_bytes("mine")},
        {ignore, FormatKind::MemoryBlock, bytes_of("\x01")},
        {cf::kEnhMetafile, FormatKind::EnhancedMetafile, bytes_of("emf")},
        {clipboard.id("CanIncludeInClipboardHistory"), FormatKind::MemoryBlock, std::vector<std::byte>(4)},
        {clipboard.id("CanUploadToCloudClipboard"), FormatKind::MemoryBlock, std::vector<std::byte>(4)},
    };
    EXPECT_EQ(clipboard.entries, expected);
}

TEST_F(SnapshotTest, FormatThatCannotBeRestoredDoesNotStopTheOthers) {
    // Refuses the first entry of the snapshot, so the second is set just when the loop goes on
    // after a failure.
    clipboard.unsettable.insert(cf::kDib);
    restore_clipboard_snapshot(clipboard, {{cf::kDib, FormatKind::MemoryBlock, bytes_of("dib")},
                                           {cf::kText, FormatKind::MemoryBlock, bytes_of("a")}});
    // Only the front is compared, because the marks follow the restored formats.
    EXPECT_EQ(clipboard.format_ids().front(), cf::kText);
}

TEST_F(SnapshotTest, PutTextWithOrWithoutMarks) {
    ASSERT_TRUE(put_text_on_clipboard(clipboard, "a\nb", false));
    EXPECT_EQ(clipboard.format_ids(), std::vector<std::uint32_t>{cf::kUnicodeText});
    EXPECT_EQ(clipboard.text(), "a\r\nb");

    // The second text replaces the first: one text entry is listed, followed by the three marks.
    ASSERT_TRUE(put_text_on_clipboard(clipboard, "c", true));
    EXPECT_EQ(clipboard.format_ids(),
              (std::vector<std::uint32_t>{cf::kUnicodeText, clipboard.id("CanIncludeInClipboardHistory"),
                                          clipboard.id("CanUploadToCloudClipboard"),
                                          clipboard.id("Clipboard Viewer Ignore")}));
}

TEST_F(SnapshotTest, PutTextFailures) {
    // Emptying comes before setting, so this failure is reported with its own message.
    clipboard.fail_empty = true;
    EXPECT_EQ(put_text_on_clipboard(clipboard, "a", true).error().display(),
              "could not empty the clipboard: Access is denied. (os error 5)");
    clipboard.fail_empty = false;
    // With emptying working again, the refusal of the text itself is what must reach the caller,
    // even though marks were asked for as well.
    clipboard.unsettable.insert(cf::kUnicodeText);
    EXPECT_EQ(put_text_on_clipboard(clipboard, "a", true).error().display(),
              "could not put the text on the clipboard: Access is denied. (os error 5)");
}

}  // namespace
}  // namespace quelvorant::paste
