#include "platform/audio/dsp/level_meter.h"

#include <algorithm>
#include <cmath>

namespace quelvorant::audio {

std::uint64_t meter_block_size(std::uint32_t rate) { return std::max<std::uint64_t>(1, rate / 30); }

LevelMeter LevelMeter::for_rate(std::uint32_t rate) {
    LevelMeter meter;
    meter.block = meter_block_size(rate);
    return meter;
}

void LevelMeter::restart_block(std::uint32_t rate) {
    block = meter_block_size(rate);
    count = 0;
    sum = 0.0;
}

float block_decibels(double sum_of_squares, std::uint64_t count) {
    float rms = static_cast<float>(std::sqrt(sum_of_squares / static_cast<double>(count)));
    // A NaN or an infinity anywhere in the block reads as silence rather than
    // poisoning the floor and peak for the rest of the stream.
    if (!std::isfinite(rms) || rms < 1e-5f) rms = 1e-5f;
    return 20.0f * std::log10(rms);
}

namespace {

void complete_block(LevelMeter& m, const LevelCallback& callback) {
    const float db = block_decibels(m.sum, m.count);

    // The floor falls quickly to quiet passages and creeps up only when close to it.
    const float t = std::min(db, m.peak - 18.0f);
    if (t <= m.floor) {
        m.floor += (t - m.floor) * 0.12f;
    } else if (t <= m.floor + 4.0f) {
        m.floor += (t - m.floor) * 0.02f;
    }

    float target;
    float rate;
    if (db >= m.peak) {
        target = db;
        rate = 0.55f;
    } else {
        target = std::max(db, m.floor + 18.0f);
        rate = 0.04f;
    }
    m.peak += (target - m.peak) * rate;
    m.peak = std::max(m.peak, m.floor + 18.0f);

    const float v = std::clamp((db - m.floor) / std::max(m.peak + 8.0f - m.floor, 26.0f), 0.0f, 1.0f);
    float shown;
    if (v < 0.06f && db <= m.floor + 3.0f) {
        shown = 0.0f;
    } else if (db < m.floor + 3.0f) {
        shown = v;
    } else {
        shown = std::max(v, 0.12f);  // speech above the floor always shows
    }
    m.level += (shown - m.level) * (shown > m.level ? 0.45f : 0.12f);

    if (callback) callback(m.level);
    m.sum = 0.0;
    m.count = 0;
}

}  // namespace

void update_level(LevelMeter& meter, std::span<const float> samples, const LevelCallback& callback) {
    for (const float x : samples) {
        const double d = x;
        meter.sum += d * d;
        if (++meter.count < meter.block) continue;
        complete_block(meter, callback);
    }
}

}  // namespace quelvorant::audio
