// Signatures made at test time by Debian's minisign, checked by ours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/updater/minisign.h"
#include "core/testing/temp_dir.h"

namespace quelvorant::updater {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line breaks and raw bytes as minisign wrote them.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Returns void because ASSERT_EQ requires it. A command that fails during SetUp is a fatal
// failure, so gtest skips the test body rather than running it without its files.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The position sits behind a shared pointer because the lambda's call is const and std::function
// may copy it; copies go on from the same place. With blocks of 65536 bytes the 300009-byte
// installer comes in four full blocks and one of 37865, then 0 for the end.
ReadNext reader(std::string content) {
    auto at = std::make_shared<std::size_t>(0);
    auto data = std::make_shared<std::string>(std::move(content));
    return [at, data](std::span<unsigned char> buffer) -> std::expected<std::size_t, std::string> {
        const std::size_t n = std::min(buffer.size(), data->size() - *at);
        std::copy_n(data->data() + *at, n, buffer.data());
        *at += n;
        return n;
    };
}

class Minisign : public ::testing::Test {
protected:
    // Makes two key pairs without a password (-W), so that no command waits for input. The
    // installer is larger than the verifier's buffer, so hashing over several blocks is tested
    // too.
    void SetUp() override {
        dir_ = temp_.path();
        for (const char* name : {"a", "b"})
            run(fmt::format("minisign -G -W -p '{0}/{1}.pub' -s '{0}/{1}.key' >/dev/null 2>&1", dir_.string(), name));
        installer_ = std::string(300000, 'x') + "installer";
        spit(dir_ / "setup.exe", installer_);
        sign("a", "version:0.2.0 file:quelvorant-setup-0.2.0.exe", "good.sig");
    }
    // Signs the setup.exe on disk, which stays as SetUp wrote it; the tests alter copies in
    // memory. `extra` goes in as a bare option, such as -l for the legacy kind.
    void sign(const char* key, std::string_view comment, const char* out, const char* extra = "") {
        run(fmt::format("minisign -S {} -s '{}/{}.key' -m '{}/setup.exe' -x '{}/{}' -t '{}' >/dev/null 2>&1", extra,
                        dir_.string(), key, dir_.string(), dir_.string(), out, comment));
    }
    // `key` picks the public key to check with, whichever key made the signature. The file's
    // content comes from the argument, not from disk.
    std::expected<void, MinisignFailure> verify(std::string_view sig, std::string_view file,
                                                const char* key = "a", std::string_view version = "0.2.0") {
        return verify_minisign(slurp(dir_ / (std::string(key) + ".pub")), sig, reader(std::string(file)), version);
    }

    testing::TempDir temp_;
    fs::path dir_;
    std::string installer_;
};

TEST_F(Minisign, AGoodSignatureHolds) {
    const auto result = verify(slurp(dir_ / "good.sig"), installer_);
    // gtest evaluates the streamed text only when the expectation fails, which is when there is an
    // error to read.
    EXPECT_TRUE(result) << result.error().text;
    // The key line alone, as a configuration may give it.
    const auto key_line = slurp(dir_ / "a.pub").substr(slurp(dir_ / "a.pub").find('\n') + 1);
    EXPECT_TRUE(verify_minisign(key_line, slurp(dir_ / "good.sig"), reader(installer_), "0.2.0"));
}

TEST_F(Minisign, EveryAlterationIsRefused) {
    using K = MinisignFailure::Kind;
    const std::string good = slurp(dir_ / "good.sig");
    const auto line_start = [&](int n) {
        std::size_t at = 0;
        for (int i = 0; i < n; ++i) at = good.find('\n', at) + 1;
        return at;
    };
    // Flips one base64 character of a line to another valid one.
    const auto flip = [&](int line, std::size_t offset) {
        std::string s = good;
        char& c = s[line_start(line) + offset];
        c = c == 'A' ? 'B' : 'A';
        return s;
    };
    std::string tampered = installer_;
    tampered[1000] ^= 1;
    std::string comment = good;
    // Replaces 13 characters by 13, leaving both signatures as they were. The file's signature
    // still holds, so the refusal has to come from the global one, before the version is looked
    // at.
    comment.replace(comment.find("version:0.2.0"), 13, "version:0.3.0");

    // These four are properly signed, so each is refused for one property alone: the key, the
    // version named, no version at all, or the signature's kind.
    sign("b", "version:0.2.0 file:quelvorant-setup-0.2.0.exe", "other.sig");
    sign("a", "version:0.2.1 file:quelvorant-setup-0.2.1.exe", "wrongversion.sig");
    sign("a", "timestamp:1 file:setup.exe", "noversion.sig");
    sign("a", "version:0.2.0", "legacy.sig", "-l");

    struct Case {
        const char* name;
        std::string signature;
        std::string file;
        K kind;
    };
    const Case cases[] = {
        {"a flipped byte in the file", good, tampered, K::BadSignature},
        {"a flipped byte in the signature", flip(1, 20), installer_, K::BadSignature},
        {"a flipped byte in the key id", flip(1, 4), installer_, K::WrongKey},
        {"an altered trusted comment", comment, installer_, K::BadSignature},
        {"a flipped byte in the global signature", flip(3, 10), installer_, K::BadSignature},
        {"another key", slurp(dir_ / "other.sig"), installer_, K::WrongKey},
        {"another version", slurp(dir_ / "wrongversion.sig"), installer_, K::WrongVersion},
        {"no version named", slurp(dir_ / "noversion.sig"), installer_, K::WrongVersion},
        {"the legacy kind", slurp(dir_ / "legacy.sig"), installer_, K::Malformed},
        {"not a signature", "hello", installer_, K::Malformed},
        {"a truncated signature", good.substr(0, line_start(3)), installer_, K::Malformed},
    };
    for (const auto& c : cases) {
        const auto result = verify(c.signature, c.file);
        // Has to be fatal: reading error() from a result that holds no error is undefined.
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind, c.kind) << c.name << ": " << result.error().text;
    }
    // A version that only starts like the one wanted is not it.
    EXPECT_FALSE(verify(good, installer_, "a", "0.2"));
}

TEST_F(Minisign, AnUnreadableFileIsRefused) {
    const auto result = verify_minisign(slurp(dir_ / "a.pub"), slurp(dir_ / "good.sig"),
                                        [](std::span<unsigned char>) -> std::expected<std::size_t, std::string> {
                                            // The key and signature are good, so the check gets as
                                            // far as the first read, and the failure must show as
                                            // Unreadable rather than as a bad signature.
                                            return std::unexpected(std::string("the disk is gone"));
                                        },
                                        "0.2.0");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, MinisignFailure::Kind::Unreadable);
    EXPECT_EQ(decode_base64("aGVsbG8="), "hello");
    // The blank and the exclamation mark are outside the base64 alphabet.
    EXPECT_FALSE(decode_base64("not base64!"));
}

}  // namespace
}  // namespace quelvorant::updater
