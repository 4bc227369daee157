/*
 * Decides whether a model file holds the bytes its catalogue entry pins, and keeps that decision
 * cheap for a file that has not changed. `check_published_bytes` measures the file, compares the
 * result with the stored record and takes over the recorded digest if they agree; otherwise it
 * hashes the file and stores a new record. The pin is compared last, whichever way the digest was
 * found. `record_model_digest` stores a digest its caller already has. Both measure through
 * `current` and store through `write_record`, so a record is later compared with values obtained
 * the same way.
 */
#include "engine/engine_model_record.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#ifdef _WIN32
#include <windows.h>

#include "core/os/win32_handle.h"
#else
#include <sys/stat.h>
#endif

#include "core/log.h"
#include "core/os/files.h"
#include "core/os/text.h"
#include "engine/engine.h"

namespace quelvorant::engine {
namespace {

namespace fs = std::filesystem;

// Read in pieces of 1 MiB, so memory use does not grow with the model.
constexpr std::size_t kHashBlock = 1 << 20;

// What a record holds; read and written as one line "{size} {time}:{change} {digest}".
// The change time is glued to the time so that an older program, which reads
// "{size} {time} {digest}", finds no number there and hashes the file again
// rather than taking "{change} {digest}" for a digest and refusing the model.
struct Record {
    std::uintmax_t size = 0;
    std::int64_t time = 0;               // the file clock's ticks
    std::optional<std::int64_t> change;  // absent in a record written before it was kept
    std::string sha256;
};

// When the file system last changed the file, its bytes or its metadata. A tool
// that puts the modification time back moves this one.
std::optional<std::int64_t> change_time(const fs::path& file, std::error_code& error) {
#ifdef _WIN32
    // Asks for the attributes only and shares every kind of access, so this open does not keep
    // others from reading, writing or deleting the file.
    const os::unique_handle handle(CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FILE_BASIC_INFO info{};
    if (!handle || !GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &info, sizeof info)) {
        error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
        return std::nullopt;
    }
    return info.ChangeTime.QuadPart;
#else
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        error = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005. It is only compared for
    // equality with an earlier value from this function, so its unit need not match the other
    // platform's.
    return std::int64_t{status.st_ctim.tv_sec} * 1'000'000'000 + status.st_ctim.tv_nsec;
#endif
}

// Measures the file as it is now and leaves the digest empty for the caller to fill. If any of the
// three values cannot be had, there is no record and `error` says why.
std::optional<Record> current(const fs::path& model, std::error_code& error) {
    Record record;
    record.size = fs::file_size(model, error);
    if (error) return std::nullopt;
    const fs::file_time_type time = fs::last_write_time(model, error);
    if (error) return std::nullopt;
    record.time = static_cast<std::int64_t>(time.time_since_epoch().count());
    record.change = change_time(model, error);
    if (!record.change) return std::nullopt;
    return record;
}

// The whole text must be the number: "12x" stops at the x and is refused, as are an empty text and
// a value too large for `T`.
template <class T>
bool parse_number(std::string_view text, T& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// "9 100:200 ab" reads as size 9, time 100, change time 200 and digest "ab". Anything malformed
// gives no record, which makes the caller hash the file.
std::optional<Record> read_record(const fs::path& model) {
    const auto text = os::read_file(model_record_path(model));
    if (!text) return std::nullopt;
    std::string_view rest(*text);
    if (rest.ends_with('\n')) rest.remove_suffix(1);
    const auto first = rest.find(' ');
    // A missing first space is passed on as a missing second one, so the one test below covers
    // both.
    const auto second = first == std::string_view::npos ? first : rest.find(' ', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    Record record;
    std::string_view times = rest.substr(first + 1, second - first - 1);
    // Without a colon the change time stays empty. That never equals a measured one, so such a
    // record leads to a new hash.
    if (const auto colon = times.find(':'); colon != std::string_view::npos) {
        record.change.emplace();
        if (!parse_number(times.substr(colon + 1), *record.change)) return std::nullopt;
        times = times.substr(0, colon);
    }
    if (!parse_number(rest.substr(0, first), record.size) || !parse_number(times, record.time)) return std::nullopt;
    record.sha256 = std::string(rest.substr(second + 1));
    return record;
}

// Written to a file made new under a temporary name, then renamed over the record:
// a link planted at either name is replaced or left, never written through.
// Something other than a left-over file at a temporary name keeps it: the next
// name is tried.
std::expected<void, std::error_code> replace_record(const fs::path& path, std::string_view bytes) {
    std::error_code taken;
    for (const std::string_view suffix : {".tmp", ".1.tmp", ".2.tmp", ".3.tmp"}) {
        fs::path temporary = path;
        temporary += std::string(suffix);
        auto file = [&]() -> std::expected<os::NewFile, std::error_code> {
            auto first = os::create_new_file(temporary);
            if (first || !os::name_taken(first.error()) || !os::remove_plain_file(temporary)) return first;
            return os::create_new_file(temporary);
        }();
        // Still taken after the attempt to clear it: remember the error and go on to the next
        // name. Any other error ends the search at once.
        if (!file && os::name_taken(file.error())) {
            taken = file.error();
            continue;
        }
        if (!file) return std::unexpected(file.error());
        // A failed write returns before the rename, so the record already in place stays as it
        // was.
        if (auto written = file->write_flushed(bytes); !written) return written;
        return file->replace(path);
    }
    return std::unexpected(taken);
}

// Failure is only a warning, since it costs no more than another hash at the next load. Both
// callers pass a record from `current`, which has its change time set.
void write_record(const fs::path& model, const Record& record) {
    const fs::path path = model_record_path(model);
    const auto written = replace_record(
        path, fmt::format("{} {}:{} {}\n", record.size, record.time, record.change.value_or(0), record.sha256));
    if (!written)
        log::warn(kEngineLogTarget, "could not record the digest of {}: {}", os::display_path(model),
                  os::error_text(written.error()));
}

}  // namespace

fs::path model_record_path(const fs::path& model) {
    fs::path path = model;
    path += ".verified";
    return path;
}

std::expected<std::string, std::error_code> file_sha256(const fs::path& path) {
    [[maybe_unused]] static const int initialised = sodium_init();
    // Cleared first, so that an open that fails without setting `errno` is reported as EIO and not
    // as some earlier error.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<char> block(kHashBlock);
    // The last read usually comes up short and ends the loop, but its bytes still count: 1.5 MiB
    // is hashed as 1048576 and then 524288 bytes. An empty file adds 0 bytes once.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    std::string text;
    // Two digits for each byte, so 10 becomes "0a". The pin is compared as text, so the padding
    // and the lower case matter.
    for (const unsigned char byte : digest) text += fmt::format("{:02x}", byte);
    return text;
}

// Nothing is hashed here. The digest must belong to the bytes the file has at this moment, because
// the size and times stored with it are taken now.
void record_model_digest(const fs::path& model, std::string_view sha256) {
    std::error_code error;
    std::optional<Record> record = current(model, error);
    if (!record) {
        log::warn(kEngineLogTarget, "could not record the digest of {}: {}", os::display_path(model), os::error_text(error));
        return;
    }
    record->sha256 = sha256;
    write_record(model, *record);
}

std::expected<void, EngineError> check_published_bytes(const fs::path& model, const CatalogueEntry& entry) {
    const std::string_view pin = entry.pin ? entry.pin->sha256 : std::string_view();
    std::error_code error;
    // Measured before any hashing: if the file changes while it is read, the record keeps the
    // earlier times and the next load hashes again.
    std::optional<Record> now = current(model, error);
    if (!now) return std::unexpected(EngineError::io(error));
    const std::optional<Record> recorded = read_record(model);
    if (recorded && recorded->size == now->size && recorded->time == now->time && recorded->change == now->change) {
        now->sha256 = recorded->sha256;
    } else {
        log::info(kEngineLogTarget, "checking the digest of {}", os::display_path(model));
        auto digest = file_sha256(model);
        if (!digest) return std::unexpected(EngineError::io(digest.error()));
        now->sha256 = std::move(*digest);
        write_record(model, *now);
    }
    // An entry without a pin has an empty one and is refused whatever the digest.
    if (pin.empty() || now->sha256 != pin) {
        return std::unexpected(EngineError::load_failed(
            fmt::format("{} is not the published file of this model (its SHA-256 is {}); delete it and download it again",
                        os::display_path(model), now->sha256)));
    }
    return {};
}

}  // namespace quelvorant::engine
