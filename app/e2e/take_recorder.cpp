/*
 * Puts pass-through wrappers around the model loader and the paste adapter, and notes what goes
 * through them in one shared record. The two watch methods install the wrappers; each wrapper
 * holds the record by shared pointer, so the record lives on after the recorder itself is gone. A
 * dictation passes first through the wrapped model, which stores samples, inputs, text and times,
 * and then through the wrapped paste, which adds its own times and text. take.json is rewritten at
 * each of these steps, so a reader may find it with only the earlier fields filled in.
 */
#include "app/e2e/take_recorder.h"

#include <windows.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace quelvorant::app::e2e {

std::int64_t counter_micros() {
    LARGE_INTEGER now{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    // The product is taken in floating point because ticks times a million could overflow 64 bits.
    // With 10,000,000 ticks a second, 25,000,000 ticks give 2,500,000 microseconds.
    return static_cast<std::int64_t>(static_cast<long double>(now.QuadPart) * 1'000'000 / frequency.QuadPart);
}

struct TakeRecorder::Record {
    std::filesystem::path folder;
    std::mutex mutex;
    json::Object fields;
    json::Array raws;

    void set(std::string key, json::Value value) {
        // Held through the file write and the rename as well, since all callers share the one
        // take.json.new.
        std::lock_guard lock(mutex);
        // Removing the old member first keeps keys unique: a second take's "raw" replaces the
        // first's and moves to the end.
        std::erase_if(fields, [&](const json::Member& m) { return m.key == key; });
        fields.push_back({std::move(key), std::move(value), {}});
        // Written whole each time, through a new file, so a reader never sees half of it.
        const auto path = folder / "take.json";
        {
            // The inner block closes the stream before the rename, so the text is flushed and the
            // file is no longer open here.
            std::ofstream out(folder / "take.json.new", std::ios::binary | std::ios::trunc);
            out << json::write(json::Value(fields), json::Style::Pretty);
        }
        std::error_code ignored;
        // If the rename fails, the previous take.json stays in place; the next set writes all the
        // fields again, this one included.
        std::filesystem::rename(folder / "take.json.new", path, ignored);
    }

    // Every take's raw text in the order of transcription, for a burst of takes.
    void add_raw(json::Value raw) {
        json::Array all;
        {
            // The lock ends before set is called, because set takes the same non-recursive mutex
            // and would deadlock. The copy lets the list be passed on without the lock.
            std::lock_guard lock(mutex);
            raws.push_back(std::move(raw));
            all = raws;
        }
        set("raws", std::move(all));
    }

    // Writes bare floats with no header, replacing the take before; a reader gets the count from
    // the file size, so 64,000 bytes are 16,000 samples.
    void save_samples(std::span<const float> samples) {
        std::ofstream out(folder / "take.f32", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size_bytes()));
    }
};

namespace {

class RecordingModel final : public LoadedModel {
public:
    RecordingModel(std::unique_ptr<LoadedModel> model, std::shared_ptr<TakeRecorder::Record> record)
        : model_(std::move(model)), record_(std::move(record)) {}
    const std::string& backend() const override { return model_->backend(); }
    std::expected<void, std::string> prewarm() override { return model_->prewarm(); }
    std::expected<std::string, std::string> transcribe(std::span<const float> samples,
                                                       std::optional<std::string_view> language,
                                                       std::span<const std::string> vocabulary) override {
        const auto started = counter_micros();
        auto text = model_->transcribe(samples, language, vocabulary);
        // Both times are read before anything is written to disk, so the recorder's own work
        // doesn't count as transcription time.
        const auto ended = counter_micros();
        record_->save_samples(samples);
        json::Array words;
        for (const auto& word : vocabulary) words.emplace_back(word);
        record_->set("language", language ? json::Value(*language) : json::Value());
        record_->set("vocabulary", std::move(words));
        // A failed transcription is stored as null, here and in "raws", so "raws" keeps one entry
        // for each call and its positions still match the takes.
        record_->set("raw", text ? json::Value(*text) : json::Value());
        record_->add_raw(text ? json::Value(*text) : json::Value());
        record_->set("transcribe_start_us", started);
        record_->set("transcribe_end_us", ended);
        return text;
    }

private:
    std::unique_ptr<LoadedModel> model_;
    std::shared_ptr<TakeRecorder::Record> record_;
};

// Only paste_text is recorded; the other calls go straight to the wrapped adapter and leave the
// record as it was.
class RecordingPaste final : public Paste {
public:
    RecordingPaste(std::shared_ptr<Paste> paste, std::shared_ptr<TakeRecorder::Record> record)
        : paste_(std::move(paste)), record_(std::move(record)) {}
    std::expected<PasteOutcome, PlatformError> paste_text(const std::string& text, bool press_enter,
                                                          const GiveWay& give_way) override {
        // Written before the paste runs, so take.json shows a paste under way. In a burst, the
        // "paste_end_us" beside it is still the earlier paste's until this one returns.
        record_->set("paste_start_us", counter_micros());
        auto done = paste_->paste_text(text, press_enter, give_way);
        record_->set("paste_end_us", counter_micros());
        // The text is noted whether or not the paste succeeded; the outcome goes back to the
        // caller only.
        record_->set("pasted", text);
        return done;
    }
    std::expected<PasteOutcome, PlatformError> press_enter_only(const GiveWay& give_way) override {
        return paste_->press_enter_only(give_way);
    }
    std::expected<void, PlatformError> copy_to_clipboard(const std::string& text) override {
        return paste_->copy_to_clipboard(text);
    }
    std::expected<paste::Left, PlatformError> leave_on_clipboard(const std::string& text,
                                                                const GiveWay& give_way = {}) override {
        return paste_->leave_on_clipboard(text, give_way);
    }
    void restore_clipboard_now() override { paste_->restore_clipboard_now(); }
    bool clipboard_restore_pending() override { return paste_->clipboard_restore_pending(); }

private:
    std::shared_ptr<Paste> paste_;
    std::shared_ptr<TakeRecorder::Record> record_;
};

}  // namespace

TakeRecorder::TakeRecorder(std::filesystem::path folder) : record_(std::make_shared<Record>()) {
    // The folder must exist before the first write, since output streams don't create directories.
    record_->folder = std::move(folder);
}

TakeRecorder::~TakeRecorder() = default;

void TakeRecorder::watch(EngineWorkerPorts& ports) {
    // The old loader moves into the closure before ports.load is replaced, so the new one can call
    // it. Watching the same ports twice would nest the wrappers and record each take twice.
    ports.load = [load = std::move(ports.load), record = record_](const std::filesystem::path& file,
                                                                   const engine::CatalogueEntry& entry)
        -> std::expected<std::unique_ptr<LoadedModel>, std::string> {
        auto model = load(file, entry);
        // A failed load goes back unchanged, as there is no model to wrap.
        if (!model) return model;
        return std::make_unique<RecordingModel>(std::move(*model), record);
    };
}

std::shared_ptr<Paste> TakeRecorder::watch(std::shared_ptr<Paste> paste) {
    return std::make_shared<RecordingPaste>(std::move(paste), record_);
}

}  // namespace quelvorant::app::e2e
