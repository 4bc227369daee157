// Under Wine, through run_with_microphone.sh: ALSA's default device plays a raw
// sine file in real time (or there is no capture device at all).
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <span>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/thread.h"
#include "platform/audio/capture/microphone_capture.h"
#include "platform/audio/microphone.h"
#include "platform/audio/privacy.h"
#include "platform/audio/windows/registry.h"
#include "core/os/text.h"

namespace quelvorant::audio {
namespace {

using namespace std::chrono_literals;

double env_number(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::atof(value) : 0.0;
}

std::size_t zero_crossings(std::span<const float> x) {
    std::size_t n = 0;
    for (std::size_t i = 1; i < x.size(); ++i) n += (x[i - 1] < 0) != (x[i] < 0);
    return n;
}

// Energy at `hz` (a least-squares fit of sine and cosine) as a share of the whole.
double tone_share(std::span<const float> x, double hz) {
    double xs = 0, xc = 0, total = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double phase = 2 * std::numbers::pi * hz * i / 16000.0;
        xs += x[i] * std::sin(phase);
        xc += x[i] * std::cos(phase);
        total += double(x[i]) * x[i];
    }
    const double fitted = 2.0 * (xs * xs + xc * xc) / x.size();
    return fitted / total;
}

TEST(Wasapi, RecordsTheMicrophoneAsSixteenKilohertzMono) {
    const double hz = env_number("QV_TEST_SINE_HZ");
    ASSERT_GT(hz, 0) << "run through run_with_microphone.sh sine";
    std::atomic<int> levels{0};
    std::atomic<float> loudest{0};
    auto capture = start_microphone(std::nullopt, [&](float v) {
        ++levels;
        if (v > loudest) loudest = v;
    });
    ASSERT_TRUE(capture.has_value()) << capture.error().display();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1500ms);
    const auto take = stop_microphone(std::move(*capture));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(take.has_value()) << take.error().display();

    // The device runs in real time: never more than the recording ran. On a loaded
    // machine Wine's feeding thread can start late or skip, so at least half of it.
    EXPECT_GT(take->size(), static_cast<std::size_t>(16000 * seconds / 2));
    EXPECT_LT(take->size(), static_cast<std::size_t>(16000 * (seconds + 0.5)));
    ASSERT_GT(take->size(), 8000u);
    // The file's tone at its frequency, with little energy elsewhere.
    const auto middle = std::span<const float>(*take).subspan(2000, take->size() - 4000);
    const double measured = zero_crossings(middle) * 16000.0 / (2.0 * middle.size());
    EXPECT_NEAR(measured, hz, hz * 0.02);
    // By 100 ms blocks: a loaded test machine can make Wine's file device skip, and one
    // skip shifts the phase for the rest of the take; the tone must still be clean in
    // nearly every block.
    std::size_t clean = 0, blocks = 0;
    std::vector<double> peaks;
    for (std::size_t at = 0; at + 1600 <= middle.size(); at += 1600, ++blocks) {
        const auto block = middle.subspan(at, 1600);
        clean += tone_share(block, hz) > 0.95;
        double peak = 0;
        for (const float v : block) peak = std::max(peak, double(std::fabs(v)));
        peaks.push_back(peak);
    }
    EXPECT_GE(clean * 5, blocks * 4) << clean << " of " << blocks << " blocks hold the tone alone";
    // The file is at half scale. A skip's step rings past it in the resampler, so the
    // typical block's peak is what counts.
    std::nth_element(peaks.begin(), peaks.begin() + peaks.size() / 2, peaks.end());
    EXPECT_NEAR(peaks[peaks.size() / 2], 0.5, 0.05);
    EXPECT_GT(levels.load(), 20);
    EXPECT_GT(loudest.load(), 0.3f);
}

TEST(Wasapi, TheStreamsAudioThreadCarriesItsName) {
    auto host = system_audio_host();
    const auto com = host->enter_thread();
    auto device = host->default_input_device();
    ASSERT_TRUE(device);
    const auto config = device->default_input_config();
    ASSERT_TRUE(config.has_value()) << config.error().text();
    std::string name;
    std::atomic<bool> named{false};
    auto stream = device->build_input_stream(
        *config,
        [&](std::span<const std::byte>) {
            if (named) return;
            name = current_thread_name();
            named = true;
        },
        [](DeviceError) {}, 3000ms);
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    ASSERT_TRUE((*stream)->play().has_value());
    for (int i = 0; i < 500 && !named; ++i) std::this_thread::sleep_for(10ms);
    stream->reset();
    ASSERT_TRUE(named.load());
    EXPECT_EQ(name, "quelvorant-wasapi-capture");
}

TEST(Wasapi, ListsTheEndpointAsTheDefault) {
    const auto entries = enumerate_microphones();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].is_default);
    EXPECT_TRUE(entries[0].id.starts_with("wasapi:{0.0.1.00000000}.{")) << entries[0].id;
    EXPECT_FALSE(entries[0].name.empty());

    // The listed id and the listed name both open that device.
    for (const std::string& choice : {entries[0].id, entries[0].name}) {
        auto capture = start_microphone(choice, nullptr);
        ASSERT_TRUE(capture.has_value()) << choice << ": " << capture.error().display();
        std::this_thread::sleep_for(200ms);
        const auto take = stop_microphone(std::move(*capture));
        ASSERT_TRUE(take.has_value()) << choice;
        EXPECT_GT(take->size(), 1600u) << choice;
    }
}

TEST(WasapiNoDevice, StartingReportsNoMicrophoneAndTheListIsEmpty) {
    ASSERT_NE(std::getenv("QV_TEST_NO_MICROPHONE"), nullptr) << "run through run_with_microphone.sh none";
    const auto capture = start_microphone(std::nullopt, nullptr);
    ASSERT_FALSE(capture.has_value());
    EXPECT_EQ(capture.error().display(), "no microphone available");
    EXPECT_TRUE(enumerate_microphones().empty());
}

// The four places of the privacy value, in the order they are read.
struct Place {
    HKEY root;
    bool desktop;
};
const Place kPlaces[] = {
    {HKEY_LOCAL_MACHINE, false}, {HKEY_LOCAL_MACHINE, true}, {HKEY_CURRENT_USER, false}, {HKEY_CURRENT_USER, true}};

std::wstring place_key(const Place& place) {
    std::string key(kMicrophoneConsentKey);
    if (place.desktop) key += kDesktopProgramsSubkey;
    return os::widen(key);
}

void clear_places() {
    for (const auto& place : kPlaces) RegDeleteKeyValueW(place.root, place_key(place).c_str(), L"Value");
}

void set_value(const Place& place, DWORD type, const void* data, DWORD bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(place.root, place_key(place).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"Value", 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
    RegCloseKey(key);
}

void set_text(const Place& place, const std::wstring& text, DWORD type = REG_SZ) {
    set_value(place, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

class MicrophonePrivacy : public ::testing::Test {
protected:
    void SetUp() override { clear_places(); }
    void TearDown() override { clear_places(); }
};

TEST_F(MicrophonePrivacy, DenyAnywhereBlocksAndNothingElseDoes) {
    struct Case {
        std::wstring text;
        DWORD type;
        bool blocks;
    };
    const Case cases[] = {
        {L"Deny", REG_SZ, true},         {L"deny", REG_SZ, true},   {L"DENY", REG_SZ, true},
        {L"Deny", REG_EXPAND_SZ, true},  {L"Denied", REG_SZ, false}, {L"Allow", REG_SZ, false},
        {L"Prompt", REG_SZ, false},      {L" Deny", REG_SZ, false}, {L"", REG_SZ, false},
    };
    EXPECT_FALSE(is_microphone_blocked());
    for (std::size_t p = 0; p < std::size(kPlaces); ++p) {
        for (const auto& c : cases) {
            clear_places();
            set_text(kPlaces[p], c.text, c.type);
            EXPECT_EQ(is_microphone_blocked(), c.blocks) << "place " << p << ": " << os::narrow(c.text);
        }
    }
    clear_places();
    const DWORD number = 0;
    set_value(kPlaces[3], REG_DWORD, &number, sizeof number);
    EXPECT_FALSE(is_microphone_blocked());  // another type is not read
}

TEST_F(MicrophonePrivacy, AllowedMachineWideButDeniedForTheUsersDesktopPrograms) {
    set_text(kPlaces[0], L"Allow");
    set_text(kPlaces[3], L"Deny");
    EXPECT_TRUE(is_microphone_blocked());
}

TEST_F(MicrophonePrivacy, StringsAreReadUpToTheirFirstNulWithBadSurrogatesReplaced) {
    const wchar_t raw[] = {L'D', 0xD800, L'x', 0, L'y', 0};
    set_value(kPlaces[2], REG_SZ, raw, sizeof raw);
    const auto read = read_registry_string(HKEY_CURRENT_USER, std::string(kMicrophoneConsentKey), "Value");
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(*read, "D\xEF\xBF\xBDx");

    const std::wstring long_text(5000, L'a');
    set_text(kPlaces[2], long_text);
    EXPECT_EQ(read_registry_string(HKEY_CURRENT_USER, std::string(kMicrophoneConsentKey), "Value")->size(), 5000u);

    const auto missing = read_registry_string(HKEY_CURRENT_USER, "SOFTWARE\\quelvorant-no-such-key", "Value");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().value(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace quelvorant::audio
