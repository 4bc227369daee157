/*
 * Pins the exact wording of both error types, along with the mapping from status codes to kinds.
 * Most tests walk a table of inputs and expected strings, so a change to a prefix or to the
 * message layout shows up as a failed comparison. The library cases go through library_error and
 * then check either display(), which includes the prefix of the kind, or the bare message.
 */
#include "engine/errors.h"

#include <gtest/gtest.h>

namespace quelvorant::engine {
namespace {

// Io is absent from this table because its text comes from the system; IoShowsTheSystemText covers
// it.
TEST(EngineError, DisplayTexts) {
    struct Case {
        EngineError error;
        std::string_view expected;
    };
    const Case cases[] = {
        {EngineError::unknown_model("nope"), "unknown model id nope"},
        {EngineError::not_downloaded("parakeet_v3"), "model parakeet_v3 is not downloaded"},
        {EngineError::download_failed("could not connect to host"), "download failed: could not connect to host"},
        {EngineError::checksum_mismatch(), "the downloaded file failed its checksum"},
        {EngineError::download_cancelled(), "download cancelled"},
        {EngineError::load_failed("a.bin is 1 bytes, expected 2; download it again"),
         "could not load the model: a.bin is 1 bytes, expected 2; download it again"},
        {EngineError::transcription_failed("backend error: run: boom (status 8)"),
         "transcription failed: backend error: run: boom (status 8)"},
        {EngineError::not_implemented(), "not implemented yet"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.expected);
}

TEST(EngineError, IoShowsTheSystemText) {
    const auto error = std::make_error_code(std::errc::permission_denied);
    const auto display = EngineError::io(error).display();
    // The wording after the prefix depends on the platform, so only the prefix is compared. The
    // size check against 4, the length of "io: ", then proves that some text follows it.
    EXPECT_TRUE(display.starts_with("io: ")) << display;
    EXPECT_GT(display.size(), 4u);
    EXPECT_EQ(EngineError::io(error).io_error(), error);
    EXPECT_EQ(EngineError::io(error).kind(), EngineError::Kind::Io);
}

TEST(LibraryError, StatusCodesMapToKindsAndTexts) {
    struct Case {
        std::int32_t status;
        std::string_view expected;
    };
    // The expected prefix stands in for the kind, since each mapped kind has its own. The last two
    // rows, 22 and -1, exercise the default branch, where no prefix appears.
    const Case cases[] = {
        {1, "invalid argument: run: bad (status 1)"},
        {9, "invalid argument: run: bad (status 9)"},
        {2, "not implemented by this model: run: bad (status 2)"},
        {3, "model file not found: run: bad (status 3)"},
        {4, "model load failed: run: bad (status 4)"},
        {5, "model load failed: run: bad (status 5)"},
        {6, "model load failed: run: bad (status 6)"},
        {7, "out of memory: run: bad (status 7)"},
        {8, "backend error: run: bad (status 8)"},
        {10, "unsupported request: run: bad (status 10)"},
        {11, "unsupported request: run: bad (status 11)"},
        {12, "unsupported request: run: bad (status 12)"},
        {15, "unsupported request: run: bad (status 15)"},
        {16, "unsupported request: run: bad (status 16)"},
        {13, "operation aborted: run: bad (status 13)"},
        {14, "ABI struct-size mismatch: run: bad (status 14)"},
        {17, "input too long: run: bad (status 17)"},
        {18, "output truncated before end-of-stream: run: bad (status 18)"},
        {19, "output began repeating before end-of-stream: run: bad (status 19)"},
        {20, "unsupported role: run: bad (status 20)"},
        {21, "input too short: run: bad (status 21)"},
        {22, "run: bad (status 22)"},
        {-1, "run: bad (status -1)"},
    };
    // Name and context are the same for every row, so only the status can change the outcome.
    // Streaming it identifies the failing row, as all rows share this one assertion.
    for (const auto& c : cases) EXPECT_EQ(library_error(c.status, "bad", "run").display(), c.expected) << c.status;
}

TEST(LibraryError, MessageWithoutContextAndUnnamedStatus) {
    struct Case {
        std::int32_t status;
        std::optional<std::string_view> name;
        std::string_view context;
        std::string_view message;
    };
    // Covers context with a name, a name alone, and a missing or empty name. The last two rows
    // both use 42 to show that nullopt and "" fall back to the same "status 42" text.
    const Case cases[] = {
        {3, "file not found", "load C:\\m.bin", "load C:\\m.bin: file not found (status 3)"},
        {7, "out of memory", "", "out of memory (status 7)"},
        {42, std::nullopt, "capabilities", "capabilities: status 42 (status 42)"},
        {42, "", "", "status 42 (status 42)"},
    };
    // Compares message and not display(), so the prefix of the kind, such as "model file not
    // found: " for status 3, is not part of the expected text.
    for (const auto& c : cases) EXPECT_EQ(library_error(c.status, c.name, c.context).message, c.message);
    EXPECT_EQ(status_display_name(99, std::nullopt), "status 99");
    EXPECT_EQ(status_display_name(1, "invalid argument"), "invalid argument");
}

TEST(LibraryError, KindsWithoutAStatus) {
    // Built by hand because no status maps to this kind. The doubled backslash makes the text a
    // visible backslash and zero, not a real NUL. The extra parentheses keep the macro from
    // splitting its arguments at the commas inside the braces.
    EXPECT_EQ((LibraryError{LibraryErrorKind::InteriorNul, "a\\0b", {}}.display()),
              "string contains an interior NUL byte: a\\0b");
    EXPECT_EQ((LibraryError{LibraryErrorKind::InvalidArgument, "non-UTF-8 path: x", {}}.display()),
              "invalid argument: non-UTF-8 path: x");
}

}  // namespace
}  // namespace quelvorant::engine
