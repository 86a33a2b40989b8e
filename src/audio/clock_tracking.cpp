/*
 * Fits a frame rate to a log of clock points and compares two such rates as one offset in parts
 * per million. The functions keep no state and answer none where the numbers cannot carry a
 * result, so an outcome of `estimateRate` can go straight into `clockOffsetPpm`.
 */
#include "audio/clock_tracking.h"

#include <cmath>

namespace vesmiro::audio {

namespace {

constexpr std::size_t kMinimumPoints = 51;
constexpr double kSettleSeconds = 1.0;
constexpr std::size_t kMinimumKeptPoints = 31;
constexpr double kMinimumSpanSeconds = 5.0;
constexpr double kReportablePpm = 3000.0;

}  // namespace

std::optional<double> estimateRate(std::span<const ClockPoint> points,
                                   const HostTimeToSeconds& toSeconds) {
  if (points.size() < kMinimumPoints) return std::nullopt;
  double origin = toSeconds(points.front().hostTime);
  // Two passes over the kept points: the means first, so the sums of products stay small and
  // keep their precision over minutes of frames.
  double sumX = 0;
  double sumY = 0;
  std::size_t kept = 0;
  double firstX = 0;
  double lastX = 0;
  for (const ClockPoint& point : points) {
    double x = toSeconds(point.hostTime) - origin;
    if (x < kSettleSeconds) continue;
    if (kept == 0) firstX = x;
    lastX = x;
    sumX += x;
    sumY += static_cast<double>(point.frames);
    ++kept;
  }
  if (kept < kMinimumKeptPoints || lastX - firstX < kMinimumSpanSeconds) return std::nullopt;
  double meanX = sumX / static_cast<double>(kept);
  double meanY = sumY / static_cast<double>(kept);
  double sxy = 0;
  double sxx = 0;
  for (const ClockPoint& point : points) {
    double x = toSeconds(point.hostTime) - origin;
    // The same filter as in the first pass, because the means hold only for exactly these points.
    if (x < kSettleSeconds) continue;
    double dx = x - meanX;
    sxy += dx * (static_cast<double>(point.frames) - meanY);
    sxx += dx * dx;
  }
  // Negated so that a NaN from the time conversion, which slips through the checks above, also
  // ends in none.
  if (!(sxx > 0)) return std::nullopt;
  return sxy / sxx;
}

std::optional<double> clockOffsetPpm(std::optional<double> inputRate, double inputNominal,
                                     std::optional<double> outputRate, double outputNominal) {
  if (!inputRate || !outputRate || !(inputNominal > 0) || !(outputNominal > 0)) return std::nullopt;
  // Each rate is divided by its own nominal, so sides at 44100 and 48000 can be compared. An input
  // at 48004.8 for a nominal 48000 against an exact output gives 1.0001, so 100 ppm: positive
  // means the input runs fast.
  double ppm = ((*inputRate / inputNominal) / (*outputRate / outputNominal) - 1.0) * 1e6;
  if (!std::isfinite(ppm) || !(std::abs(ppm) < kReportablePpm)) return std::nullopt;
  return ppm;
}

}  // namespace vesmiro::audio
