#include "audio/signal_location.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <vector>

namespace vesmiro::audio {

namespace {

using Spectrum = std::vector<std::complex<double>>;

// In-place iterative radix-2 Cooley-Tukey transform; the size is a power of two. The inverse
// is left unscaled: only the position of the largest value matters here, and the scale is
// divided out with the energies.
void transform(Spectrum& values, bool inverse) {
  const std::size_t size = values.size();
  for (std::size_t i = 1, j = 0; i < size; ++i) {
    std::size_t bit = size >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(values[i], values[j]);
  }
  for (std::size_t length = 2; length <= size; length <<= 1) {
    double angle = (inverse ? 2 : -2) * std::numbers::pi / static_cast<double>(length);
    std::complex<double> step(std::cos(angle), std::sin(angle));
    for (std::size_t start = 0; start < size; start += length) {
      std::complex<double> twiddle(1, 0);
      for (std::size_t k = 0; k < length / 2; ++k) {
        auto even = values[start + k];
        auto odd = values[start + k + length / 2] * twiddle;
        values[start + k] = even + odd;
        values[start + k + length / 2] = even - odd;
        twiddle *= step;
      }
    }
  }
}

}  // namespace

std::optional<SignalLocation> locateSignal(std::span<const float> recording,
                                           std::span<const float> reference, std::size_t expected,
                                           std::size_t searchFrames) {
  const std::size_t length = reference.size();
  if (length == 0 || recording.size() < length) return std::nullopt;
  const std::size_t lastStart = recording.size() - length;
  const std::size_t first = expected > searchFrames ? expected - searchFrames : 0;
  if (first > lastStart) return std::nullopt;
  const std::size_t last = std::min(lastStart, expected + searchFrames);
  const std::size_t lags = last - first + 1;
  auto segment = recording.subspan(first, lags - 1 + length);

  double referenceEnergy = 0;
  for (float sample : reference) referenceEnergy += static_cast<double>(sample) * sample;
  if (!(referenceEnergy > 0)) return std::nullopt;

  // Lags up to `lags - 1` with the reference zero-padded never wrap around a transform that
  // holds the whole segment, so the circular correlation is the linear one there.
  const std::size_t size = std::bit_ceil(segment.size());
  Spectrum heard(size), played(size);
  std::copy(segment.begin(), segment.end(), heard.begin());
  std::copy(reference.begin(), reference.end(), played.begin());
  transform(heard, false);
  transform(played, false);
  for (std::size_t k = 0; k < size; ++k) heard[k] *= std::conj(played[k]);
  transform(heard, true);

  // The energy of the recording under the reference at each lag, as a running sum.
  double energy = 0;
  for (std::size_t n = 0; n < length; ++n) energy += static_cast<double>(segment[n]) * segment[n];
  std::vector<double> correlations(lags, -1.0);
  double best = -1.0;
  for (std::size_t lag = 0; lag < lags; ++lag) {
    if (lag > 0) {
      double leaving = segment[lag - 1], entering = segment[lag - 1 + length];
      energy = std::max(0.0, energy - leaving * leaving + entering * entering);
    }
    if (energy > 0) {
      correlations[lag] =
          heard[lag].real() / static_cast<double>(size) / std::sqrt(referenceEnergy * energy);
      best = std::max(best, correlations[lag]);
    }
  }
  if (best < kMinimumSignalCorrelation) return std::nullopt;
  // The earliest place about as good as the best, then the best within one reference length
  // of it: a tone is nearly as good a few periods beside its place, and only the peak there is
  // its start.
  const double equallyGood = best * (1 - kEquallyGoodShare);
  auto isEquallyGood = [equallyGood](double value) { return value >= equallyGood; };
  auto earliest = static_cast<std::size_t>(std::ranges::find_if(correlations, isEquallyGood) -
                                           correlations.begin());
  auto around = std::span(correlations).subspan(earliest, std::min(length, lags - earliest));
  auto peak = std::ranges::max_element(around);
  return SignalLocation{first + earliest + static_cast<std::size_t>(peak - around.begin()), *peak};
}

}  // namespace vesmiro::audio
