// Only the published bytes of a model reach the library: a verified download
// records them, a load trusts an unchanged file and hashes a changed one once.
#include "engine/engine_model_record.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/os/files.h"
#include "core/os/text.h"
#include "core/testing/temp_dir.h"
#include "core/testing/unix_link.h"
#include "engine/download.h"

namespace quelvorant::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// SHA-256 of "published" and of "forgeries" (same length).
constexpr std::string_view kPublished = "published";
// Being as long as the published bytes, it leaves the size nothing to reveal: only the times or
// the digest can tell the two apart.
constexpr std::string_view kForgery = "forgeries";

// Gives each test its own folder, an entry that pins the digest of the published bytes, and a log
// sink through which the hashes made by a load are counted. The model file itself does not exist
// until a test puts it there.
class ModelRecord : public ::testing::Test {
protected:
    void SetUp() override {
        digest_ = file_digest(kPublished);
        entry_.id = "m";
        entry_.file = "m.bin";
        // The pin holds a view of `digest_`, so that string is set first and left alone
        // afterwards.
        entry_.pin = ModelPin{.revision = "r", .sha256 = digest_, .bytes = kPublished.size()};
    }

    // Uses the function under test; the test of known digests below is what ties its answers to
    // SHA-256.
    std::string file_digest(std::string_view bytes) {
        const fs::path scratch = dir_ / "scratch";
        EXPECT_TRUE(os::write_file_flushed(scratch, bytes));
        return file_sha256(scratch).value_or("");
    }
    // The time is set after the write, which would otherwise leave the present time on the file.
    void put(std::string_view bytes, fs::file_time_type time) {
        ASSERT_TRUE(os::write_file_flushed(model_, bytes));
        fs::last_write_time(model_, time);
    }
    // Counts the line `check_published_bytes` logs just before it hashes. `file_sha256` itself
    // logs nothing, so the digests worked out by the tests are not counted.
    std::size_t hashes() const { return sink_->matching("checking the digest of").size(); }
    // Until the file system's clock has moved past now: a change right after a
    // record then gets a later change time even where that clock is coarse.
    void let_the_file_clock_move() {
        const fs::path probe = dir_ / "clock";
        ASSERT_TRUE(os::write_file_flushed(probe, "1"));
        const fs::file_time_type start = fs::last_write_time(probe);
        // Each rewrite stamps the probe with the present time, so the loop ends at the clock's
        // first step.
        do {
            ASSERT_TRUE(os::write_file_flushed(probe, "2"));
        } while (fs::last_write_time(probe) == start);
    }

    testing::TempDir dir_;
    fs::path model_ = dir_ / "m.bin";
    std::string digest_;
    CatalogueEntry entry_;
    log::CaptureSink::Installed sink_ = log::CaptureSink::install();
    // Both times lie in the past and ten minutes apart, so neither can be mistaken for the time of
    // a write made during the test.
    const fs::file_time_type earlier_ = fs::file_time_type::clock::now() - 1h;
    const fs::file_time_type later_ = earlier_ + 10min;
};

// The empty input also covers a file whose first read returns no bytes.
TEST_F(ModelRecord, DigestsAreSha256InHex) {
    EXPECT_EQ(file_digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(file_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(file_sha256(dir_ / "missing"));
}

// The part file already holds all the bytes the request expects. No hash during the check shows
// that the download itself left a record the load accepts.
TEST_F(ModelRecord, AVerifiedDownloadRecordsItsDigest) {
    const fs::path part = dir_ / "m.bin.part";
    ASSERT_TRUE(os::write_file_flushed(part, kPublished));
    CancelFlag cancel{false};
    const DownloadRequest request{.url = "https://host/m.bin", .sha256 = digest_, .bytes = kPublished.size()};
    ASSERT_TRUE(download_file(request, part, model_, {}, cancel, {}));
    ASSERT_TRUE(fs::exists(model_record_path(model_)));
    ASSERT_TRUE(check_published_bytes(model_, entry_));
    EXPECT_EQ(hashes(), 0u);
}

TEST_F(ModelRecord, ChangedFilesAreHashedOnceAndRefusedUnlessPublished) {
    const std::string refused = fmt::format(
        "could not load the model: {} is not the published file of this model (its SHA-256 is {}); delete it and "
        "download it again",
        os::display_path(model_), file_digest(kForgery));
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::size_t hashes;  // on the first of two loads; the second never hashes
        bool published;
    };
    const std::vector<Case> cases = {
        {"no record, published bytes", [&] { put(kPublished, earlier_); }, 1, true},
        {"no record, other bytes", [&] { put(kForgery, earlier_); }, 1, false},
        {"recorded file", [&] { put(kPublished, earlier_); record_model_digest(model_, digest_); }, 0, true},
        {"recorded file replaced by other bytes",
         [&] {
             put(kPublished, earlier_);
             record_model_digest(model_, digest_);
             put(kForgery, later_);
         },
         1, false},
        {"recorded file changed with its time put back",
         [&] {
             // Size and modification time end up equal to the recorded ones, so only the change
             // time can give the replacement away. The wait makes sure it falls on a later step of
             // the clock.
             put(kPublished, earlier_);
             record_model_digest(model_, digest_);
             let_the_file_clock_move();
             put(kForgery, earlier_);
         },
         1, false},
        {"record without a change time, from an older version",
         [&] {
             // The two-number form, with no colon and so no change time. The digest in it is
             // right, yet the file is hashed once and the record is rewritten with all three
             // values.
             put(kPublished, earlier_);
             const auto ticks = fs::last_write_time(model_).time_since_epoch().count();
             ASSERT_TRUE(os::write_file_flushed(model_record_path(model_),
                                                fmt::format("{} {} {}\n", kPublished.size(), ticks, digest_)));
         },
         1, true},
        {"recorded file only touched",
         [&] {
             // The bytes are the same but the times are not: one hash, then accepted.
             put(kPublished, earlier_);
             record_model_digest(model_, digest_);
             fs::last_write_time(model_, later_);
         },
         1, true},
        {"record of other bytes", [&] { put(kForgery, earlier_); record_model_digest(model_, file_digest(kForgery)); },
         0, false},
        {"unreadable record",
         [&] {
             // Without a space in it the record cannot be split, which counts as having none.
             put(kPublished, earlier_);
             ASSERT_TRUE(os::write_file_flushed(model_record_path(model_), "garbage"));
         },
         1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one model path, so a record left by the case before would decide this
        // one.
        fs::remove(model_record_path(model_));
        c.prepare();
        // Cleared after the preparation, so only the two loads below are counted.
        sink_->clear();
        for (int load = 0; load < 2; ++load) {
            SCOPED_TRACE(load);
            const auto checked = check_published_bytes(model_, entry_);
            EXPECT_EQ(checked.has_value(), c.published);
            if (!checked) {
                EXPECT_EQ(checked.error().display(), refused);
            }
            // The count is not reset between the loads. Seeing the same number after the second
            // shows that it took the record written by the first, for refused files too.
            EXPECT_EQ(hashes(), c.hashes);
        }
    }
}

// A link planted at the record's name or at its temporary name: the record is
// written beside it, and what the link leads to keeps its bytes.
TEST_F(ModelRecord, TheRecordNeverWritesThroughALink) {
    const fs::path elsewhere = dir_ / "elsewhere";
    // The empty suffix puts the link at the record's own name, ".tmp" at the first temporary name
    // that is tried.
    for (const std::string_view at : {"", ".tmp"}) {
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        fs::remove(model_record_path(model_));
        fs::path planted = model_record_path(model_);
        planted += std::string(at);
        ASSERT_TRUE(os::write_file_flushed(elsewhere / "precious.txt", "precious bytes"));
        testing::make_unix_link(elsewhere / "precious.txt", planted);
        put(kPublished, earlier_);
        record_model_digest(model_, digest_);
        EXPECT_EQ(os::read_file(elsewhere / "precious.txt").value_or(""), "precious bytes") << "link at " << at;
        // Intact bytes behind the link are not enough: a load without a hash proves that a usable
        // record was written as well.
        ASSERT_TRUE(check_published_bytes(model_, entry_)) << "link at " << at;
        EXPECT_EQ(hashes(), 0u) << "the record was not written, link at " << at;
        std::error_code ignored;
        fs::remove(planted, ignored);
    }
}

// The model was never put in place, so measuring it fails before any hash is tried.
TEST_F(ModelRecord, AMissingFileIsAnIoError) {
    const auto checked = check_published_bytes(model_, entry_);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), EngineError::Kind::Io);
}

}  // namespace
}  // namespace quelvorant::engine
