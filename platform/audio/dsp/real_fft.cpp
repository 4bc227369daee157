/*
 * Transforms real signals by one of two routes, chosen once in RealFft's constructor from the half
 * length's largest prime factor. Small factors go straight to kissfft's real transforms. Otherwise
 * pairs of samples are packed into complex values, ChirpDft transforms them at half the length,
 * and forward and inverse split or merge the even and odd samples' spectra with the twiddle table.
 * Scratch buffers live in the object, so it must not run two transforms at once.
 */
#include "platform/audio/dsp/real_fft.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <vector>

#include <kiss_fftr.h>

namespace quelvorant::audio {

namespace {

using Complex = std::complex<float>;

struct KissFree {
    void operator()(kiss_fft_state* cfg) const { kiss_fft_free(cfg); }
    void operator()(kiss_fftr_state* cfg) const { kiss_fftr_free(cfg); }
};

// Divides out each factor in rising order; what remains above 1 is itself the largest prime. For
// 1,026 the loop strips 2 and 3 three times, stops at p = 5 because 25 > 19, and returns 19. For
// 1,024 nothing remains and it returns 2; for 1 it returns 1.
std::size_t largest_prime_factor(std::size_t n) {
    std::size_t largest = 1;
    for (std::size_t p = 2; p * p <= n; ++p) {
        while (n % p == 0) {
            largest = p;
            n /= p;
        }
    }
    return n > 1 ? n : largest;
}

// kissfft has fast butterflies for 2, 3, 4 and 5 and a generic one costing N·p
// for any other prime p: cheaper than the chirp's detour while p stays small.
constexpr std::size_t kLargestDirectPrime = 19;

// The chirp's convolution length: the smallest length at least `n` that kissfft
// transforms with its fast butterflies only.
std::size_t fast_length(std::size_t n) {
    // Some power of two lies at or above n, so the search ends. From 57 it passes 57 = 3·19, 58 =
    // 2·29 and 59, and returns 60.
    for (std::size_t m = n;; ++m) {
        std::size_t rest = m;
        for (const std::size_t p : {2u, 3u, 5u}) {
            while (rest % p == 0) rest /= p;
        }
        if (rest == 1) return m;
    }
}

kiss_fft_cpx to_kiss(Complex c) { return {c.real(), c.imag()}; }
Complex from_kiss(kiss_fft_cpx c) { return {c.r, c.i}; }

// A complex DFT of any length N as a circular convolution of length M (at least
// 2N-1, with the factors 2, 3 and 5 only) with a chirp: nk = (n² + k² - (k-n)²) / 2.
class ChirpDft {
public:
    // The direction of the DFT lies only in the sign of the chirp's angle. The convolution itself
    // needs one kissfft plan each way in both cases, so forward_ and backward_ do not depend on
    // `inverse`.
    ChirpDft(std::size_t n, bool inverse) : n_(n) {
        m_ = fast_length(2 * n - 1);
        forward_.reset(kiss_fft_alloc(static_cast<int>(m_), 0, nullptr, nullptr));
        backward_.reset(kiss_fft_alloc(static_cast<int>(m_), 1, nullptr, nullptr));
        if (!forward_ || !backward_) throw std::bad_alloc();
        const double sign = inverse ? 1.0 : -1.0;
        chirp_.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            // k² taken modulo 2N keeps the angle exact for long transforms.
            const auto k2 = static_cast<double>((static_cast<std::uint64_t>(k) * k) % (2 * n));
            // The chirp repeats when k² grows by 2N, so the reduced value gives the same angle:
            // for N = 23 and k = 10, 100 mod 46 is 8 and the angle is 8π/23.
            const double angle = sign * std::numbers::pi * k2 / static_cast<double>(n);
            chirp_[k] = Complex(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
        }
        std::vector<kiss_fft_cpx> b(m_, kiss_fft_cpx{0.0f, 0.0f});
        // The kernel is needed at lags -(N-1)..N-1 and is the same for k and -k, so negative lags
        // go to the end of the buffer. M of at least 2N-1 keeps the two ends from overlapping.
        for (std::size_t k = 0; k < n; ++k) {
            b[k] = to_kiss(std::conj(chirp_[k]));
            if (k > 0) b[m_ - k] = b[k];
        }
        kernel_.resize(m_);
        kiss_fft(forward_.get(), b.data(), kernel_.data());
        const float scale = 1.0f / static_cast<float>(m_);  // the inverse below does not normalise
        for (auto& c : kernel_) c = {c.r * scale, c.i * scale};
        work_.resize(m_);
        spectrum_.resize(m_);
    }

    // Multiplies by the chirp, convolves with its conjugate through the stored kernel spectrum,
    // and multiplies by the chirp again. Only the first N convolution results are wanted; the rest
    // of work_ is leftover. `in` is fully read before `out` is written.
    void run(const Complex* in, Complex* out) {
        for (std::size_t k = 0; k < n_; ++k) work_[k] = to_kiss(in[k] * chirp_[k]);
        std::fill(work_.begin() + static_cast<std::ptrdiff_t>(n_), work_.end(), kiss_fft_cpx{0.0f, 0.0f});
        kiss_fft(forward_.get(), work_.data(), spectrum_.data());
        for (std::size_t k = 0; k < m_; ++k) spectrum_[k] = to_kiss(from_kiss(spectrum_[k]) * from_kiss(kernel_[k]));
        kiss_fft(backward_.get(), spectrum_.data(), work_.data());
        for (std::size_t k = 0; k < n_; ++k) out[k] = from_kiss(work_[k]) * chirp_[k];
    }

private:
    std::size_t n_;
    std::size_t m_;
    std::unique_ptr<kiss_fft_state, KissFree> forward_;
    std::unique_ptr<kiss_fft_state, KissFree> backward_;
    std::vector<Complex> chirp_;
    std::vector<kiss_fft_cpx> kernel_;
    std::vector<kiss_fft_cpx> work_;
    std::vector<kiss_fft_cpx> spectrum_;
};

}  // namespace

struct RealFft::State {
    std::size_t length = 0;
    // A smooth half length: kissfft's own real transforms.
    std::unique_ptr<kiss_fftr_state, KissFree> kiss_forward;
    std::unique_ptr<kiss_fftr_state, KissFree> kiss_inverse;
    // Otherwise the real signal packed into N complex values, transformed by chirps.
    std::unique_ptr<ChirpDft> chirp_forward;
    std::unique_ptr<ChirpDft> chirp_inverse;
    std::vector<Complex> twiddle;  // e^(-iπk/N)
    std::vector<Complex> packed;
    std::vector<Complex> transformed;
};

// Sets up either both kissfft plans or both chirps, never a mix. forward and inverse pick their
// route by whether the kissfft pointer is set, and the twiddle and packing buffers stay empty on
// the kissfft route.
RealFft::RealFft(std::size_t length) : state_(std::make_unique<State>()) {
    if (length < 2 || length % 2 != 0) throw std::invalid_argument("a real FFT needs an even length");
    auto& s = *state_;
    s.length = length;
    const std::size_t half = length / 2;
    if (largest_prime_factor(half) <= kLargestDirectPrime) {
        s.kiss_forward.reset(kiss_fftr_alloc(static_cast<int>(length), 0, nullptr, nullptr));
        s.kiss_inverse.reset(kiss_fftr_alloc(static_cast<int>(length), 1, nullptr, nullptr));
        if (!s.kiss_forward || !s.kiss_inverse) throw std::bad_alloc();
        return;
    }
    s.chirp_forward = std::make_unique<ChirpDft>(half, false);
    s.chirp_inverse = std::make_unique<ChirpDft>(half, true);
    s.twiddle.resize(half + 1);
    for (std::size_t k = 0; k <= half; ++k) {
        const double angle = -std::numbers::pi * static_cast<double>(k) / static_cast<double>(half);
        s.twiddle[k] = Complex(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
    }
    s.packed.resize(half);
    s.transformed.resize(half);
}

RealFft::RealFft(RealFft&&) noexcept = default;
RealFft& RealFft::operator=(RealFft&&) noexcept = default;
RealFft::~RealFft() = default;

std::size_t RealFft::length() const { return state_->length; }

void RealFft::forward(const float* in, kiss_fft_cpx* out) {
    auto& s = *state_;
    if (s.kiss_forward) {
        kiss_fftr(s.kiss_forward.get(), in, out);
        return;
    }
    const std::size_t half = s.length / 2;
    for (std::size_t j = 0; j < half; ++j) s.packed[j] = Complex(in[2 * j], in[2 * j + 1]);
    s.chirp_forward->run(s.packed.data(), s.transformed.data());
    const Complex* z = s.transformed.data();
    // Conjugate symmetry separates the spectra of the even and odd samples, which the twiddle then
    // joins. Both k = 0 and k = half wrap to z[0]: for samples 1, 2, 3, 4 that is 4+6i, so even is
    // 4, odd is 6, and the outer bins are 10 and -2.
    for (std::size_t k = 0; k <= half; ++k) {
        const Complex a = z[k % half];
        const Complex b = std::conj(z[(half - k) % half]);
        const Complex even = 0.5f * (a + b);
        const Complex odd = Complex(0.0f, -0.5f) * (a - b);
        out[k] = to_kiss(even + s.twiddle[k] * odd);
    }
}

void RealFft::inverse(const kiss_fft_cpx* in, float* out) {
    auto& s = *state_;
    if (s.kiss_inverse) {
        kiss_fftri(s.kiss_inverse.get(), in, out);
        return;
    }
    const std::size_t half = s.length / 2;
    // Undoes the split in forward, but without its factor of one half, so that a forward and
    // inverse pair scales the signal by the full length 2N, as kissfft's does. Bin `half` is read
    // too, paired with bin 0.
    for (std::size_t k = 0; k < half; ++k) {
        const Complex a = from_kiss(in[k]);
        const Complex b = std::conj(from_kiss(in[half - k]));
        const Complex even = a + b;
        const Complex odd = (a - b) * std::conj(s.twiddle[k]);
        s.packed[k] = even + Complex(0.0f, 1.0f) * odd;
    }
    s.chirp_inverse->run(s.packed.data(), s.transformed.data());
    for (std::size_t j = 0; j < half; ++j) {
        out[2 * j] = s.transformed[j].real();
        out[2 * j + 1] = s.transformed[j].imag();
    }
}

}  // namespace quelvorant::audio
