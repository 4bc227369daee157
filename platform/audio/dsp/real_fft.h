#pragma once
// Unnormalised FFTs of real signals of even length 2N, with kissfft's conventions:
// `forward` gives bins 0..N of sum x[n]·e^(-2πikn/2N), `inverse` the 2N real
// samples of the Hermitian spectrum's sum X[k]·e^(+2πikn/2N). A half length with a
// large prime factor goes through Bluestein's chirp transform over a length made
// of 2s, 3s and 5s, so a prime-length block costs about what a smooth one does.

#include <cstddef>
#include <memory>

#include <kiss_fft.h>

namespace quelvorant::audio {

class RealFft {
public:
    // `length` even and at least 2.
    explicit RealFft(std::size_t length);
    RealFft(RealFft&&) noexcept;
    RealFft& operator=(RealFft&&) noexcept;
    ~RealFft();

    std::size_t length() const;
    // `in` holds length() samples, `out` length()/2 + 1 bins.
    void forward(const float* in, kiss_fft_cpx* out);
    // `in` holds length()/2 + 1 bins, `out` length() samples.
    void inverse(const kiss_fft_cpx* in, float* out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quelvorant::audio
