// The Windows audio endpoints behind the capture's device interface: shared-mode
// WASAPI capture on the endpoint's mix format, one event-driven audio thread per
// stream. What it decides lives in wasapi_rules and the thread's loop in
// wasapi_loop; this file makes the calls.
#include <initguid.h>

#include <windows.h>

#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/thread.h"
#include "platform/audio/capture/microphone_capture.h"
#include "platform/audio/windows/wasapi_loop.h"
#include "platform/audio/windows/wasapi_rules.h"
#include "core/os/files.h"
#include "core/os/text.h"

namespace quelvorant::audio {

namespace {

// Holds one counted reference to a COM object, or null. There is no move constructor, so std::move
// on one still copies: the count goes up and the source keeps its own reference until it is
// destroyed.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    // The argument is already a counted copy. The swap hands it the old pointer, which its
    // destructor releases, so assigning an object to itself works too.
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
    // For out parameters: drops what is held, then exposes the empty slot. The callee stores a
    // pointer whose reference is already counted, so no AddRef follows.
    T** put() {
        *this = ComPtr();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

private:
    T* p_ = nullptr;
};

// Frees memory that a COM call allocated for its caller. CoTaskMemFree accepts null, so a failed
// call needs no special case; a copy would free the block twice, hence none is allowed.
template <class T>
struct CoTaskMem {
    T* p = nullptr;
    CoTaskMem() = default;
    CoTaskMem(const CoTaskMem&) = delete;
    CoTaskMem& operator=(const CoTaskMem&) = delete;
    ~CoTaskMem() { CoTaskMemFree(p); }
};

// The value is initialised before any use because PropVariantClear reads its type to decide what
// to free. Strings inside it die with it.
struct PropVariant {
    PROPVARIANT value;
    PropVariant() { PropVariantInit(&value); }
    PropVariant(const PropVariant&) = delete;
    PropVariant& operator=(const PropVariant&) = delete;
    ~PropVariant() { PropVariantClear(&value); }
};

// Null stands for no handle, which is what CreateEventW returns on failure. Setting h to null
// gives up ownership without closing.
struct UniqueHandle {
    HANDLE h = nullptr;
    explicit UniqueHandle(HANDLE handle) : h(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() {
        if (h) CloseHandle(h);
    }
};

// The portable rules name the system's values by number; they must be the same.
static_assert(wasapi::result::kBufferEmpty == static_cast<std::uint32_t>(AUDCLNT_S_BUFFER_EMPTY));
static_assert(wasapi::result::kWrongEndpointType == static_cast<std::uint32_t>(AUDCLNT_E_WRONG_ENDPOINT_TYPE));
static_assert(wasapi::result::kDeviceInvalidated == static_cast<std::uint32_t>(AUDCLNT_E_DEVICE_INVALIDATED));
static_assert(wasapi::result::kUnsupportedFormat == static_cast<std::uint32_t>(AUDCLNT_E_UNSUPPORTED_FORMAT));
static_assert(wasapi::result::kDeviceInUse == static_cast<std::uint32_t>(AUDCLNT_E_DEVICE_IN_USE));
static_assert(wasapi::result::kExclusiveModeNotAllowed ==
              static_cast<std::uint32_t>(AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED));
static_assert(wasapi::result::kEndpointCreateFailed == static_cast<std::uint32_t>(AUDCLNT_E_ENDPOINT_CREATE_FAILED));
static_assert(wasapi::result::kServiceNotRunning == static_cast<std::uint32_t>(AUDCLNT_E_SERVICE_NOT_RUNNING));
static_assert(wasapi::result::kResourcesInvalidated == static_cast<std::uint32_t>(AUDCLNT_E_RESOURCES_INVALIDATED));
static_assert(wasapi::result::kNotFound == static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_NOT_FOUND)));
static_assert(wasapi::result::kInvalidArg == static_cast<std::uint32_t>(E_INVALIDARG));
static_assert(wasapi::result::kPointer == static_cast<std::uint32_t>(E_POINTER));
static_assert(wasapi::result::kAccessDenied == static_cast<std::uint32_t>(E_ACCESSDENIED));
static_assert(wasapi::result::kOutOfMemory == static_cast<std::uint32_t>(E_OUTOFMEMORY));
static_assert(wasapi::result::kNotImplemented == static_cast<std::uint32_t>(E_NOTIMPL));
static_assert(wasapi::kDataDiscontinuity == AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
static_assert(wasapi::kSilent == AUDCLNT_BUFFERFLAGS_SILENT);
static_assert(wasapi::kTagPcm == WAVE_FORMAT_PCM && wasapi::kTagFloat == WAVE_FORMAT_IEEE_FLOAT &&
              wasapi::kTagExtensible == WAVE_FORMAT_EXTENSIBLE);

// The cast back to int restores the sign a failing HRESULT has: 0x80070005 becomes -2147024891.
// The capture sink also gets this function, so the loop can describe results without calling
// Windows itself.
std::string system_text(std::uint32_t hr) {
    return os::error_text(std::error_code(static_cast<int>(hr), std::system_category()));
}

// Turns the signed HRESULT into the unsigned form the portable rules use and passes it on with the
// failed call's name and the system's text.
DeviceError device_error(std::string_view what, HRESULT hr) {
    const auto code = static_cast<std::uint32_t>(hr);
    return wasapi::wasapi_error(what, code, system_text(code));
}

// COM must be usable on the calling thread, which is what the guard from enter_thread provides.
std::expected<ComPtr<IMMDeviceEnumerator>, DeviceError> make_enumerator() {
    ComPtr<IMMDeviceEnumerator> enumerator;
    const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                        enumerator.put_void());
    if (FAILED(hr)) return std::unexpected(device_error("creating the audio device enumerator", hr));
    return enumerator;
}

// Keeps the system's own structure beside the parsed format, because Initialize wants the original
// back and the stream takes its frame size from nBlockAlign.
struct MixFormat {
    CoTaskMem<WAVEFORMATEX> wave;
    wasapi::StreamFormat format;
};

// Starts from the format tag alone; an extensible format then has its encoding replaced by what
// the subformat says.
wasapi::WaveDescription description_of(const WAVEFORMATEX& w) {
    wasapi::WaveDescription d{wasapi::encoding_of_tag(w.wFormatTag), w.wBitsPerSample,
                              static_cast<std::uint32_t>(w.nSamplesPerSec), w.nChannels};
    // cbSize counts the bytes after the 18 of WAVEFORMATEX, and the extensible form is 40 bytes
    // long, so it needs 22. With fewer, SubFormat would lie outside the block and must not be
    // read.
    if (w.wFormatTag == WAVE_FORMAT_EXTENSIBLE && w.cbSize >= 22) {
        const GUID& sub = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(w).SubFormat;
        d.encoding = IsEqualGUID(sub, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) ? wasapi::WaveEncoding::Float
                     : IsEqualGUID(sub, KSDATAFORMAT_SUBTYPE_PCM)      ? wasapi::WaveEncoding::Pcm
                                                                       : wasapi::WaveEncoding::Other;
    }
    return d;
}

// Each call gives a new client. An audio client can be initialised only once, so asking for the
// format and opening a stream each activate their own.
std::expected<ComPtr<IAudioClient>, DeviceError> activate_client(IMMDevice& device) {
    ComPtr<IAudioClient> client;
    const HRESULT hr = device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void());
    if (FAILED(hr)) return std::unexpected(device_error("IMMDevice::Activate", hr));
    return client;
}

// Fills the caller's object, since its wave block cannot be copied. Pass an empty one: the block
// pointer is overwritten without freeing an earlier block. If the format is refused, the caller's
// object still frees the block.
std::expected<void, DeviceError> read_mix_format(IAudioClient& client, MixFormat& mix) {
    const HRESULT hr = client.GetMixFormat(&mix.wave.p);
    if (FAILED(hr)) return std::unexpected(device_error("IAudioClient::GetMixFormat", hr));
    auto format = wasapi::describe_wave(description_of(*mix.wave.p));
    if (!format) return std::unexpected(format.error());
    mix.format = *format;
    return {};
}

inline constexpr char kAudioThreadName[] = "quelvorant-wasapi-capture";

// The capture client and the stream's two events, as the audio thread's loop calls them.
class SystemCaptureClient final : public wasapi::CaptureClient {
public:
    SystemCaptureClient(HANDLE stop, HANDLE ready, IAudioCaptureClient& capture)
        : waits_{stop, ready}, capture_(capture) {}

    // When both events are set, the wait reports the lower index, so stop wins even while ready
    // keeps firing. hr is written only for Failed; the other outcomes leave it as the caller set
    // it.
    wasapi::Wake wait(std::chrono::milliseconds timeout, std::uint32_t& hr) override {
        const DWORD woke = WaitForMultipleObjects(2, waits_, FALSE, static_cast<DWORD>(timeout.count()));
        if (woke == WAIT_OBJECT_0) return wasapi::Wake::Stop;
        if (woke == WAIT_OBJECT_0 + 1) return wasapi::Wake::Ready;
        if (woke == WAIT_TIMEOUT) return wasapi::Wake::Timeout;
        hr = static_cast<std::uint32_t>(HRESULT_FROM_WIN32(GetLastError()));
        return wasapi::Wake::Failed;
    }

    std::uint32_t next_packet_size(std::uint32_t& frames) override {
        UINT32 packet = 0;
        const HRESULT hr = capture_.GetNextPacketSize(&packet);
        frames = packet;
        return static_cast<std::uint32_t>(hr);
    }

    // The data belongs to the capture client and is valid only until release_buffer, so the loop
    // delivers it first. An empty buffer is a success code and is passed through unchanged, which
    // lets the loop leave without releasing anything. The two null arguments decline the packet's
    // position and timestamp.
    std::uint32_t get_buffer(const std::uint8_t*& data, std::uint32_t& frames, std::uint32_t& flags) override {
        BYTE* buffer = nullptr;
        UINT32 count = 0;
        DWORD bits = 0;
        const HRESULT hr = capture_.GetBuffer(&buffer, &count, &bits, nullptr, nullptr);
        data = buffer;
        frames = count;
        flags = bits;
        return static_cast<std::uint32_t>(hr);
    }

    // Takes the frame count that get_buffer gave, because a packet is released whole.
    std::uint32_t release_buffer(std::uint32_t frames) override {
        return static_cast<std::uint32_t>(capture_.ReleaseBuffer(frames));
    }

private:
    // Nothing here is owned. The object lives inside the stream's run, and the stream joins that
    // thread before its handles and client go away.
    HANDLE waits_[2];
    IAudioCaptureClient& capture_;
};

// Owns a running capture: the client, its two events and the audio thread. The constructor only
// stores them, play starts the client and then the thread, and destruction is the way to stop.
class WasapiStream final : public InputStream {
public:
    // Takes over the ready handle. The stop event is manual-reset, so it stays set even if
    // signalled before the thread first waits. A constructor cannot return an error, so a failed
    // creation stays as a null handle for play to report.
    WasapiStream(ComPtr<IAudioClient> client, ComPtr<IAudioCaptureClient> capture, HANDLE ready,
                 wasapi::StreamFormat format, std::size_t frame_bytes, std::chrono::milliseconds wake_interval,
                 DataCallback on_data, ErrorCallback on_error)
        : ready_(ready), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), client_(std::move(client)),
          capture_(std::move(capture)), wake_interval_(wake_interval),
          sink_{format, frame_bytes, std::move(on_data), std::move(on_error), system_text} {}

    // The thread is signalled and joined before the client stops, so no read is under way at that
    // point. It is not joinable if play was never called or failed. This must not run on the audio
    // thread, which cannot join itself.
    ~WasapiStream() override {
        if (thread_.joinable()) {
            SetEvent(stop_.h);
            thread_.join();
        }
        client_->Stop();
        // The clients go before the event they signal (members end in reverse order).
    }

    // The client starts first, and packets arriving before the thread runs wait in its buffer. A
    // second call fails at Start, before the running thread could be assigned over.
    std::expected<void, DeviceError> play() override {
        if (!stop_.h) return std::unexpected(device_error("CreateEvent", HRESULT_FROM_WIN32(GetLastError())));
        const HRESULT hr = client_->Start();
        if (FAILED(hr)) return std::unexpected(device_error("IAudioClient::Start", hr));
        // Thread creation reports failure by throwing; it becomes an ordinary error here, and the
        // client just started is stopped again.
        try {
            thread_ = spawn_named(kAudioThreadName, [this] { run(); });
        } catch (const std::system_error& error) {
            client_->Stop();
            return std::unexpected(DeviceError{DeviceErrorKind::ResourceLimit,
                                               fmt::format("starting the audio thread: {}", error.what())});
        }
        return {};
    }

private:
    void run() {
        // COM is set up per thread, so the audio thread needs its own call.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        SystemCaptureClient client(stop_.h, ready_.h, *capture_.get());
        wasapi::run_capture(client, sink_, wake_interval_);
        // Only a successful initialisation is balanced, and that includes S_FALSE, which means COM
        // was already set up on this thread.
        if (SUCCEEDED(com)) CoUninitialize();
    }

    // Declared first so they are closed last, after the clients that signal them.
    UniqueHandle ready_;
    UniqueHandle stop_;
    ComPtr<IAudioClient> client_;
    ComPtr<IAudioCaptureClient> capture_;
    std::chrono::milliseconds wake_interval_;
    wasapi::CaptureSink sink_;
    std::thread thread_;
};

// Wraps one endpoint and caches nothing, so each question goes to the system again and can fail if
// the device has gone.
class WasapiDevice final : public AudioDevice {
public:
    explicit WasapiDevice(ComPtr<IMMDevice> device) : device_(std::move(device)) {}

    std::expected<std::string, DeviceError> endpoint_id() const override {
        CoTaskMem<wchar_t> id;
        const HRESULT hr = device_->GetId(&id.p);
        if (FAILED(hr)) return std::unexpected(device_error("IMMDevice::GetId", hr));
        return os::narrow(id.p);
    }

    // Tries the friendly name first and then the plain description. Failing to read one property
    // only moves on to the next; the error comes when neither gives a string.
    std::expected<std::string, DeviceError> name() const override {
        ComPtr<IPropertyStore> store;
        HRESULT hr = device_->OpenPropertyStore(STGM_READ, store.put());
        if (FAILED(hr)) return std::unexpected(device_error("IMMDevice::OpenPropertyStore", hr));
        for (const PROPERTYKEY& key : {PKEY_Device_FriendlyName, PKEY_Device_DeviceDesc}) {
            PropVariant value;
            hr = store->GetValue(key, &value.value);
            // The type check matters because a property the store lacks can still read
            // successfully, as an empty value. The text is converted before the value's destructor
            // frees it.
            if (SUCCEEDED(hr) && value.value.vt == VT_LPWSTR && value.value.pwszVal) return os::narrow(value.value.pwszVal);
        }
        return std::unexpected(DeviceError{DeviceErrorKind::BackendSpecific, "the device has no name"});
    }

    // A failed query counts as no input, so callers get a plain answer rather than an error.
    bool supports_input() const override {
        ComPtr<IMMEndpoint> endpoint;
        if (FAILED(device_->QueryInterface(__uuidof(IMMEndpoint), endpoint.put_void()))) return false;
        EDataFlow flow = eRender;
        return SUCCEEDED(endpoint->GetDataFlow(&flow)) && flow == eCapture;
    }

    // Offers exactly the engine's mix format, the one configuration build_input_stream accepts.
    std::expected<InputConfig, DeviceError> default_input_config() const override {
        auto client = activate_client(*device_.get());
        if (!client) return std::unexpected(client.error());
        MixFormat mix;
        if (auto read = read_mix_format(*client->get(), mix); !read) return std::unexpected(read.error());
        return mix.format.config;
    }

    std::expected<std::unique_ptr<InputStream>, DeviceError> build_input_stream(
        const InputConfig& config, DataCallback on_data, ErrorCallback on_error, std::chrono::milliseconds) override {
        auto client = activate_client(*device_.get());
        if (!client) return std::unexpected(client.error());
        MixFormat mix;
        if (auto read = read_mix_format(*client->get(), mix); !read) return std::unexpected(read.error());
        const InputConfig& mixed = mix.format.config;
        // The mix format is read afresh and may have changed since the caller asked for it. No
        // conversion is done: a request for 44100 Hz on a 48000 Hz mix is refused.
        if (mixed.sample_rate != config.sample_rate || mixed.channels != config.channels ||
            mixed.format != config.format) {
            return std::unexpected(DeviceError{DeviceErrorKind::UnsupportedConfig, std::nullopt});
        }
        // Shared mode, the engine's default buffer, woken by an event for every period.
        HRESULT hr = (*client)->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0,
                                           mix.wave.p, nullptr);
        if (FAILED(hr)) return std::unexpected(device_error("IAudioClient::Initialize", hr));
        // Auto-reset, unlike the stop event: one wait consumes the signal, so the thread sleeps
        // until the next period.
        HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!ready) return std::unexpected(device_error("CreateEvent", HRESULT_FROM_WIN32(GetLastError())));
        UniqueHandle ready_owner(ready);
        // The client must be initialised before this call, and needs the handle before Start
        // because it was opened in event mode. GetService and GetBufferSize depend on the
        // initialisation too.
        hr = (*client)->SetEventHandle(ready);
        if (FAILED(hr)) return std::unexpected(device_error("IAudioClient::SetEventHandle", hr));
        ComPtr<IAudioCaptureClient> capture;
        hr = (*client)->GetService(__uuidof(IAudioCaptureClient), capture.put_void());
        if (FAILED(hr)) return std::unexpected(device_error("IAudioClient::GetService", hr));
        // Used only to choose how long the thread waits, so failure is not fatal. For 1056 frames
        // at 48000 Hz the buffer lasts 22 ms and the wait is 11 ms; with 0 it is 10 ms.
        UINT32 buffer_frames = 0;
        if (FAILED((*client)->GetBufferSize(&buffer_frames))) buffer_frames = 0;  // a period's wait then
        // The early returns above close the event through this owner. From here the stream closes
        // it, and clearing the owner prevents a second close.
        ready_owner.h = nullptr;
        return std::make_unique<WasapiStream>(std::move(*client), std::move(capture), ready, mix.format,
                                              mix.wave.p->nBlockAlign,
                                              wasapi::wake_interval(buffer_frames, mixed.sample_rate),
                                              std::move(on_data), std::move(on_error));
    }

private:
    ComPtr<IMMDevice> device_;
};

class WasapiHost final : public AudioHost {
public:
    // Null covers both a missing default microphone and a failed call; the caller cannot tell them
    // apart.
    std::shared_ptr<AudioDevice> default_input_device() override {
        auto enumerator = make_enumerator();
        if (!enumerator) return nullptr;
        ComPtr<IMMDevice> device;
        if (FAILED((*enumerator)->GetDefaultAudioEndpoint(eCapture, eConsole, device.put()))) return nullptr;
        return std::make_shared<WasapiDevice>(std::move(device));
    }

    // Lists active endpoints in both directions, so playback devices appear too and supports_input
    // tells them apart.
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
            // An endpoint that cannot be fetched is skipped, so the list may be shorter than
            // count.
            if (SUCCEEDED(collection->Item(i, device.put()))) out.push_back(std::make_shared<WasapiDevice>(std::move(device)));
        }
        return out;
    }

    // Acts on the calling thread, so it has to be called from the audio thread itself.
    void raise_audio_thread_priority() override { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL); }

    // The guard holds a null pointer even on success, so testing it says nothing. A shared_ptr
    // built with a deleter still runs it for null, and that balances the initialisation. The last
    // copy must go on the thread that called this.
    std::shared_ptr<void> enter_thread() override {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // A thread already in another apartment keeps it.
        if (FAILED(hr)) return nullptr;
        return std::shared_ptr<void>(nullptr, [](void*) { CoUninitialize(); });
    }
};

}  // namespace

// Each call makes a new host; hosts hold no state, so several can exist side by side.
std::shared_ptr<AudioHost> system_audio_host() { return std::make_shared<WasapiHost>(); }

}  // namespace quelvorant::audio
