// The default output through WASAPI in shared mode. A render thread of the output
// keeps the device buffer topped up from the mixer; cues arrive through `add`.

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "app/sounds/mixer.h"
#include "app/sounds/sound_player.h"
#include "core/thread.h"

namespace quelvorant::sounds {
namespace {

// Owns one COM reference and releases it once; copying is off because a second owner would release
// it again. put() hands out the raw slot without releasing what it holds, so call it only while
// the pointer is empty.
template <class T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { if (p) p->Release(); }
    T** put() { return &p; }
    T* operator->() const { return p; }
};

// GetMixFormat allocates the format and leaves freeing it to the caller. CoTaskMemFree takes null,
// so a failed call needs no extra check.
struct CoTaskMem {
    WAVEFORMATEX* p = nullptr;
    ~CoTaskMem() { CoTaskMemFree(p); }
};

std::string hresult_text(const char* what, HRESULT hr) {
    return fmt::format("{} failed (0x{:08X})", what, static_cast<unsigned>(hr));
}

enum class SampleKind { Float32, Int16 };

// open() starts the render thread and waits for its verdict before it returns an output or an
// error text. After that the two sides share only the mixer, which has its own lock, the two
// atomic flags, and the format fields, which no longer change.
class WasapiOutput final : public AudioOutput {
public:
    static std::expected<std::unique_ptr<AudioOutput>, std::string> open() {
        auto output = std::unique_ptr<WasapiOutput>(new WasapiOutput());
        auto started = std::make_shared<std::promise<std::string>>();
        auto outcome = started->get_future();
        // COM objects live on the render thread, which owns the device from start to end.
        output->thread_ = spawn_named("quelvorant-sounds-output", [started, raw = output.get()] {
            raw->render_thread(*started);
        });
        std::string error;
        try {
            error = outcome.get();
        } catch (const std::future_error&) {
            error = "the output thread ended before the device opened";
        }
        if (!error.empty()) {
            output->thread_.join();
            return std::unexpected(error);
        }
        return output;
    }

    ~WasapiOutput() override {
        // The flag has to be set before the join, or the thread would keep looping. The join in
        // turn keeps mixer_ and the other members alive until the thread has stopped using them.
        // Cues still sounding are cut off.
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

    std::uint16_t channels() const override { return channels_; }
    std::uint32_t sample_rate() const override { return rate_; }
    void add(std::vector<float> frames) override {
        // Only queues the frames: the render thread mixes them in at its next fill, behind what
        // the device buffer already holds.
        if (mixer_) mixer_->add(std::move(frames));
    }
    bool usable() const override { return !lost_.load(); }

private:
    WasapiOutput() = default;

    void render_thread(std::promise<std::string>& started) {
        const auto fail = [&](std::string text) { started.set_value(std::move(text)); };
        const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Declared before the COM pointers so that it is destroyed after them: they must be
        // released before CoUninitialize. A failed CoInitializeEx must not be balanced, hence the
        // flag.
        struct CoUninit {
            bool active;
            ~CoUninit() { if (active) CoUninitialize(); }
        } co_guard{SUCCEEDED(co)};

        ComPtr<IMMDeviceEnumerator> enumerator;
        HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                      reinterpret_cast<void**>(enumerator.put()));
        if (FAILED(hr)) return fail(hresult_text("creating the device enumerator", hr));
        ComPtr<IMMDevice> device;
        hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.put());
        if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND) || hr == E_NOTFOUND) return fail("no output device");
        if (FAILED(hr)) return fail(hresult_text("finding the default output", hr));
        ComPtr<IAudioClient> client;
        hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(client.put()));
        if (FAILED(hr)) return fail(hresult_text("activating the output", hr));
        CoTaskMem format;
        hr = client->GetMixFormat(&format.p);
        if (FAILED(hr)) return fail(hresult_text("reading the output format", hr));

        SampleKind kind;
        const auto* extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format.p);
        // The larger struct may be read only when the tag says so and cbSize covers the 22 bytes
        // that follow the plain WAVEFORMATEX, which hold the SubFormat.
        const bool is_extensible = format.p->wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.p->cbSize >= 22;
        const bool is_float = format.p->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
                              (is_extensible && IsEqualGUID(extensible->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
        const bool is_pcm = format.p->wFormatTag == WAVE_FORMAT_PCM ||
                            (is_extensible && IsEqualGUID(extensible->SubFormat, KSDATAFORMAT_SUBTYPE_PCM));
        if (is_float && format.p->wBitsPerSample == 32) kind = SampleKind::Float32;
        else if (is_pcm && format.p->wBitsPerSample == 16) kind = SampleKind::Int16;
        else return fail(fmt::format("unsupported output format ({} bits)", format.p->wBitsPerSample));

        constexpr REFERENCE_TIME kBuffer = 500000;  // 50 ms: short enough that a cue starts promptly
        hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, kBuffer, 0, format.p, nullptr);
        if (FAILED(hr)) return fail(hresult_text("opening the output", hr));
        // The device may grant more than was asked for, so the real size is read back.
        UINT32 buffer_frames = 0;
        hr = client->GetBufferSize(&buffer_frames);
        if (FAILED(hr)) return fail(hresult_text("reading the buffer size", hr));
        ComPtr<IAudioRenderClient> render;
        hr = client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(render.put()));
        if (FAILED(hr)) return fail(hresult_text("opening the render service", hr));

        // Written before the promise is set: open() returns only after that, so the caller's
        // thread reads these without a lock.
        channels_ = format.p->nChannels;
        rate_ = format.p->nSamplesPerSec;
        mixer_ = std::make_unique<Mixer>(channels_);
        std::vector<float> block;
        // Asks the mixer for `frames` frames and copies them to the device. More than the free
        // space must not be asked for, or GetBuffer fails. `block` keeps its memory between calls.
        const auto fill = [&](UINT32 frames) -> HRESULT {
            BYTE* data = nullptr;
            HRESULT got = render->GetBuffer(frames, &data);
            if (FAILED(got)) return got;
            block.resize(static_cast<std::size_t>(frames) * channels_);
            mixer_->render(block);
            if (kind == SampleKind::Float32) {
                std::memcpy(data, block.data(), block.size() * sizeof(float));
            } else {
                auto* out = reinterpret_cast<std::int16_t*>(data);
                // render has clamped the block to -1..1, so the product stays within
                // -32767..32767.
                for (std::size_t i = 0; i < block.size(); ++i) out[i] = static_cast<std::int16_t>(block[i] * 32767.0f);
            }
            return render->ReleaseBuffer(frames, 0);
        };
        // The whole buffer is filled before the start. No cue can have been added yet, so this is
        // silence.
        hr = fill(buffer_frames);
        if (SUCCEEDED(hr)) hr = client->Start();
        if (FAILED(hr)) return fail(hresult_text("starting the output", hr));
        // An empty text means success to open(). The promise takes one value only, so `fail` must
        // not be called from here on.
        started.set_value({});

        while (!stop_.load()) {
            Sleep(5);
            UINT32 padding = 0;
            hr = client->GetCurrentPadding(&padding);
            // Padding is what the device has not played yet: with 2400 frames in the buffer and
            // 2160 waiting, 240 are written. A full buffer is left alone until the next round.
            if (SUCCEEDED(hr) && buffer_frames > padding) hr = fill(buffer_frames - padding);
            if (FAILED(hr)) {
                // AUDCLNT_E_DEVICE_INVALIDATED and the like: the sound thread reopens on the next cue.
                lost_.store(true);
                break;
            }
        }
        client->Stop();
    }

    std::thread thread_;
    std::unique_ptr<Mixer> mixer_;
    std::uint16_t channels_ = 0;
    std::uint32_t rate_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> lost_{false};
};

}  // namespace

std::expected<std::unique_ptr<AudioOutput>, std::string> open_default_output() { return WasapiOutput::open(); }

}  // namespace quelvorant::sounds
