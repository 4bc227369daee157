// The Windows audio endpoints behind the capture's device interface: shared-mode
// WASAPI capture on the endpoint's mix format, one event-driven audio thread per
// stream.
#include <initguid.h>

#include <windows.h>

#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/thread.h"
#include "platform/audio/capture/microphone_capture.h"
#include "core/os/files.h"
#include "core/os/text.h"

namespace quelvorant::audio {

namespace {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr() {
        if (p_) p_->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** put() {
        *this = ComPtr();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

private:
    T* p_ = nullptr;
};

template <class T>
struct CoTaskMem {
    T* p = nullptr;
    CoTaskMem() = default;
    CoTaskMem(const CoTaskMem&) = delete;
    CoTaskMem& operator=(const CoTaskMem&) = delete;
    ~CoTaskMem() { CoTaskMemFree(p); }
};

struct PropVariant {
    PROPVARIANT value;
    PropVariant() { PropVariantInit(&value); }
    PropVariant(const PropVariant&) = delete;
    PropVariant& operator=(const PropVariant&) = delete;
    ~PropVariant() { PropVariantClear(&value); }
};

struct UniqueHandle {
    HANDLE h = nullptr;
    explicit UniqueHandle(HANDLE handle) : h(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() {
        if (h) CloseHandle(h);
    }
};

// Which WASAPI results become which device-error kinds:
//
//   AUDCLNT_E_DEVICE_INVALIDATED, E_NOTFOUND      -> 2  device not available
//   AUDCLNT_E_DEVICE_IN_USE,
//   AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED          -> 0  device busy
//   AUDCLNT_E_SERVICE_NOT_RUNNING,
//   AUDCLNT_E_ENDPOINT_CREATE_FAILED              -> 3  host unavailable
//   E_INVALIDARG, E_POINTER                       -> 4  invalid input
//   E_ACCESSDENIED                                -> 5  permission denied
//   E_OUTOFMEMORY                                 -> 7  resource limit
//   AUDCLNT_E_RESOURCES_INVALIDATED               -> 8  stream invalidated
//   AUDCLNT_E_UNSUPPORTED_FORMAT                  -> 9  unsupported configuration
//   E_NOTIMPL, AUDCLNT_E_WRONG_ENDPOINT_TYPE      -> 10 unsupported operation
//   AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY (flag) -> 11 overrun
//   anything else                                 -> 12 unclassified back-end error
//
// The message names the call and carries the system's text and the HRESULT, so
// a privacy refusal (0x80070005) is recognised whatever its kind.
DeviceErrorKind kind_of(HRESULT hr) {
    switch (hr) {
        case AUDCLNT_E_DEVICE_INVALIDATED:
        case E_NOTFOUND:  // HRESULT_FROM_WIN32(ERROR_NOT_FOUND)
            return DeviceErrorKind::DeviceNotAvailable;
        case AUDCLNT_E_DEVICE_IN_USE:
        case AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED:
            return DeviceErrorKind::DeviceBusy;
        case AUDCLNT_E_SERVICE_NOT_RUNNING:
        case AUDCLNT_E_ENDPOINT_CREATE_FAILED:
            return DeviceErrorKind::HostUnavailable;
        case E_INVALIDARG:
        case E_POINTER:
            return DeviceErrorKind::InvalidInput;
        case E_ACCESSDENIED:
            return DeviceErrorKind::PermissionDenied;
        case E_OUTOFMEMORY:
            return DeviceErrorKind::ResourceLimit;
        case AUDCLNT_E_RESOURCES_INVALIDATED:
            return DeviceErrorKind::StreamInvalidated;
        case AUDCLNT_E_UNSUPPORTED_FORMAT:
            return DeviceErrorKind::UnsupportedConfig;
        case E_NOTIMPL:
        case AUDCLNT_E_WRONG_ENDPOINT_TYPE:
            return DeviceErrorKind::UnsupportedOperation;
        default:
            return DeviceErrorKind::BackendSpecific;
    }
}

DeviceError device_error(std::string_view what, HRESULT hr) {
    const std::string system = os::error_text(std::error_code(static_cast<int>(hr), std::system_category()));
    return {kind_of(hr), fmt::format("{}: {} (0x{:08X})", what, system, static_cast<unsigned long>(hr))};
}

std::expected<ComPtr<IMMDeviceEnumerator>, DeviceError> make_enumerator() {
    ComPtr<IMMDeviceEnumerator> enumerator;
    const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                        enumerator.put_void());
    if (FAILED(hr)) return std::unexpected(device_error("creating the audio device enumerator", hr));
    return enumerator;
}

struct MixFormat {
    CoTaskMem<WAVEFORMATEX> wave;
    InputConfig config;
    bool packed_24 = false;  // three bytes a sample, widened before the callback
};

// The endpoint's shared-mode format as the capture sees it.
std::expected<InputConfig, DeviceError> describe(const WAVEFORMATEX& w, bool& packed_24) {
    GUID sub{};
    if (w.wFormatTag == WAVE_FORMAT_EXTENSIBLE && w.cbSize >= 22) {
        sub = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(w).SubFormat;
    } else if (w.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        sub = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    } else if (w.wFormatTag == WAVE_FORMAT_PCM) {
        sub = KSDATAFORMAT_SUBTYPE_PCM;
    }
    InputConfig config{static_cast<std::uint32_t>(w.nSamplesPerSec), w.nChannels, SampleFormat::F32};
    packed_24 = false;
    if (IsEqualGUID(sub, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) && w.wBitsPerSample == 32) {
        config.format = SampleFormat::F32;
    } else if (IsEqualGUID(sub, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) && w.wBitsPerSample == 64) {
        config.format = SampleFormat::F64;
    } else if (IsEqualGUID(sub, KSDATAFORMAT_SUBTYPE_PCM) && w.wBitsPerSample == 8) {
        config.format = SampleFormat::U8;
    } else if (IsEqualGUID(sub, KSDATAFORMAT_SUBTYPE_PCM) && w.wBitsPerSample == 16) {
        config.format = SampleFormat::I16;
    } else if (IsEqualGUID(sub, KSDATAFORMAT_SUBTYPE_PCM) && w.wBitsPerSample == 24) {
        config.format = SampleFormat::I24;
        packed_24 = true;
    } else if (IsEqualGUID(sub, KSDATAFORMAT_SUBTYPE_PCM) && w.wBitsPerSample == 32) {
        // 24 valid bits sit at the top of the container, so the 32-bit scale is right.
        config.format = SampleFormat::I32;
    } else if (IsEqualGUID(sub, KSDATAFORMAT_SUBTYPE_PCM) && w.wBitsPerSample == 64) {
        config.format = SampleFormat::I64;
    } else {
        return std::unexpected(DeviceError{DeviceErrorKind::UnsupportedConfig, std::nullopt});
    }
    return config;
}

std::expected<ComPtr<IAudioClient>, DeviceError> activate_client(IMMDevice& device) {
    ComPtr<IAudioClient> client;
    const HRESULT hr = device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void());
    if (FAILED(hr)) return std::unexpected(device_error("IMMDevice::Activate", hr));
    return client;
}

std::expected<void, DeviceError> read_mix_format(IAudioClient& client, MixFormat& mix) {
    const HRESULT hr = client.GetMixFormat(&mix.wave.p);
    if (FAILED(hr)) return std::unexpected(device_error("IAudioClient::GetMixFormat", hr));
    auto config = describe(*mix.wave.p, mix.packed_24);
    if (!config) return std::unexpected(config.error());
    mix.config = *config;
    return {};
}

class WasapiStream final : public InputStream {
public:
    WasapiStream(ComPtr<IAudioClient> client, ComPtr<IAudioCaptureClient> capture, HANDLE ready, InputConfig config,
                 bool packed_24, std::size_t frame_bytes, DataCallback on_data, ErrorCallback on_error)
        : client_(std::move(client)), capture_(std::move(capture)), ready_(ready),
          stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), config_(config), packed_24_(packed_24),
          frame_bytes_(frame_bytes), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

    ~WasapiStream() override {
        if (thread_.joinable()) {
            SetEvent(stop_.h);
            thread_.join();
        }
        client_->Stop();
    }

    std::expected<void, DeviceError> play() override {
        if (!stop_.h) return std::unexpected(device_error("CreateEvent", HRESULT_FROM_WIN32(GetLastError())));
        const HRESULT hr = client_->Start();
        if (FAILED(hr)) return std::unexpected(device_error("IAudioClient::Start", hr));
        thread_ = std::thread([this] { run_guarded([this] { run(); }); });
        return {};
    }

private:
    void run() {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const HANDLE waits[] = {stop_.h, ready_.h};
        while (true) {
            const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 2000);
            if (woke == WAIT_OBJECT_0) break;
            if (woke == WAIT_TIMEOUT) continue;  // the capture thread notices a silent device
            if (woke != WAIT_OBJECT_0 + 1) {
                on_error_(device_error("waiting for audio", HRESULT_FROM_WIN32(GetLastError())));
                break;
            }
            const HRESULT hr = drain();
            if (FAILED(hr)) {
                on_error_(device_error("reading the microphone", hr));
                if (kind_of(hr) == DeviceErrorKind::DeviceNotAvailable) break;
            }
        }
        if (SUCCEEDED(com)) CoUninitialize();
    }

    HRESULT drain() {
        UINT32 packet = 0;
        HRESULT hr;
        while (SUCCEEDED(hr = capture_->GetNextPacketSize(&packet)) && packet > 0) {
            BYTE* data = nullptr;
            UINT32 frames = 0;
            DWORD flags = 0;
            hr = capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
            if (FAILED(hr)) return hr;
            if (hr == AUDCLNT_S_BUFFER_EMPTY) break;
            if (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) {
                on_error_(DeviceError{DeviceErrorKind::Xrun, std::nullopt});
            }
            deliver(data, frames, (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0);
            hr = capture_->ReleaseBuffer(frames);
            if (FAILED(hr)) return hr;
        }
        return hr;
    }

    void deliver(const BYTE* data, UINT32 frames, bool silent) {
        const std::size_t samples = static_cast<std::size_t>(frames) * config_.channels;
        if (packed_24_) {
            // Three bytes a sample become a sign-extended 32-bit container.
            widened_.resize(samples * 4);
            for (std::size_t i = 0; i < samples; ++i) {
                std::int32_t v = 0;
                if (!silent) {
                    const BYTE* p = data + 3 * i;
                    v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                  static_cast<std::uint32_t>(p[1]) << 16 |
                                                  static_cast<std::uint32_t>(p[2]) << 24) >> 8;
                }
                std::memcpy(widened_.data() + 4 * i, &v, 4);
            }
            on_data_(std::as_bytes(std::span(widened_)));
            return;
        }
        const std::size_t bytes = static_cast<std::size_t>(frames) * frame_bytes_;
        if (silent) {
            // Silence of an unsigned 8-bit stream is 128, not 0.
            widened_.assign(bytes, config_.format == SampleFormat::U8 ? std::uint8_t{128} : std::uint8_t{0});
            on_data_(std::as_bytes(std::span(widened_)));
            return;
        }
        on_data_(std::as_bytes(std::span(data, bytes)));
    }

    ComPtr<IAudioClient> client_;
    ComPtr<IAudioCaptureClient> capture_;
    UniqueHandle ready_;
    UniqueHandle stop_;
    InputConfig config_;
    bool packed_24_;
    std::size_t frame_bytes_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    std::vector<std::uint8_t> widened_;
    std::thread thread_;
};

class WasapiDevice final : public AudioDevice {
public:
    explicit WasapiDevice(ComPtr<IMMDevice> device) : device_(std::move(device)) {}

    std::expected<std::string, DeviceError> endpoint_id() const override {
        CoTaskMem<wchar_t> id;
        const HRESULT hr = device_->GetId(&id.p);
        if (FAILED(hr)) return std::unexpected(device_error("IMMDevice::GetId", hr));
        return os::narrow(id.p);
    }

    std::expected<std::string, DeviceError> name() const override {
        ComPtr<IPropertyStore> store;
        HRESULT hr = device_->OpenPropertyStore(STGM_READ, store.put());
        if (FAILED(hr)) return std::unexpected(device_error("IMMDevice::OpenPropertyStore", hr));
        for (const PROPERTYKEY& key : {PKEY_Device_FriendlyName, PKEY_Device_DeviceDesc}) {
            PropVariant value;
            hr = store->GetValue(key, &value.value);
            if (SUCCEEDED(hr) && value.value.vt == VT_LPWSTR && value.value.pwszVal) return os::narrow(value.value.pwszVal);
        }
        return std::unexpected(DeviceError{DeviceErrorKind::BackendSpecific, "the device has no name"});
    }

    bool supports_input() const override {
        ComPtr<IMMEndpoint> endpoint;
        if (FAILED(device_->QueryInterface(__uuidof(IMMEndpoint), endpoint.put_void()))) return false;
        EDataFlow flow = eRender;
        return SUCCEEDED(endpoint->GetDataFlow(&flow)) && flow == eCapture;
    }

    std::expected<InputConfig, DeviceError> default_input_config() const override {
        auto client = activate_client(*device_.get());
        if (!client) return std::unexpected(client.error());
        MixFormat mix;
        if (auto read = read_mix_format(*client->get(), mix); !read) return std::unexpected(read.error());
        return mix.config;
    }

    std::expected<std::unique_ptr<InputStream>, DeviceError> build_input_stream(
        const InputConfig& config, DataCallback on_data, ErrorCallback on_error, std::chrono::milliseconds) override {
        auto client = activate_client(*device_.get());
        if (!client) return std::unexpected(client.error());
        MixFormat mix;
        if (auto read = read_mix_format(*client->get(), mix); !read) return std::unexpected(read.error());
        if (mix.config.sample_rate != config.sample_rate || mix.config.channels != config.channels ||
            mix.config.format != config.format) {
            return std::unexpected(DeviceError{DeviceErrorKind::UnsupportedConfig, std::nullopt});
        }
        // Shared mode, the engine's default buffer, woken by an event for every period.
        HRESULT hr = (*client)->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0,
                                           mix.wave.p, nullptr);
        if (FAILED(hr)) return std::unexpected(device_error("IAudioClient::Initialize", hr));
        HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!ready) return std::unexpected(device_error("CreateEvent", HRESULT_FROM_WIN32(GetLastError())));
        UniqueHandle ready_owner(ready);
        hr = (*client)->SetEventHandle(ready);
        if (FAILED(hr)) return std::unexpected(device_error("IAudioClient::SetEventHandle", hr));
        ComPtr<IAudioCaptureClient> capture;
        hr = (*client)->GetService(__uuidof(IAudioCaptureClient), capture.put_void());
        if (FAILED(hr)) return std::unexpected(device_error("IAudioClient::GetService", hr));
        ready_owner.h = nullptr;
        return std::make_unique<WasapiStream>(std::move(*client), std::move(capture), ready, mix.config, mix.packed_24,
                                              mix.wave.p->nBlockAlign, std::move(on_data), std::move(on_error));
    }

private:
    ComPtr<IMMDevice> device_;
};

class WasapiHost final : public AudioHost {
public:
    std::shared_ptr<AudioDevice> default_input_device() override {
        auto enumerator = make_enumerator();
        if (!enumerator) return nullptr;
        ComPtr<IMMDevice> device;
        if (FAILED((*enumerator)->GetDefaultAudioEndpoint(eCapture, eConsole, device.put()))) return nullptr;
        return std::make_shared<WasapiDevice>(std::move(device));
    }

    std::expected<std::vector<std::shared_ptr<AudioDevice>>, DeviceError> devices() override {
        auto enumerator = make_enumerator();
        if (!enumerator) return std::unexpected(enumerator.error());
        ComPtr<IMMDeviceCollection> collection;
        HRESULT hr = (*enumerator)->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, collection.put());
        if (FAILED(hr)) return std::unexpected(device_error("IMMDeviceEnumerator::EnumAudioEndpoints", hr));
        UINT count = 0;
        hr = collection->GetCount(&count);
        if (FAILED(hr)) return std::unexpected(device_error("IMMDeviceCollection::GetCount", hr));
        std::vector<std::shared_ptr<AudioDevice>> out;
        for (UINT i = 0; i < count; ++i) {
            ComPtr<IMMDevice> device;
            if (SUCCEEDED(collection->Item(i, device.put()))) out.push_back(std::make_shared<WasapiDevice>(std::move(device)));
        }
        return out;
    }

    void raise_audio_thread_priority() override { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL); }

    std::shared_ptr<void> enter_thread() override {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // A thread already in another apartment keeps it.
        if (FAILED(hr)) return nullptr;
        return std::shared_ptr<void>(nullptr, [](void*) { CoUninitialize(); });
    }
};

}  // namespace

std::shared_ptr<AudioHost> system_audio_host() { return std::make_shared<WasapiHost>(); }

}  // namespace quelvorant::audio
