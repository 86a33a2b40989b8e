// Nulls: the deep, narrow dips of a measured response that the room correction leaves alone,
// found before the fit and named to the user afterwards.

// A null is left alone when it lies this far below the target at its deepest point and is at
// most this wide (in octaves) at half its depth: the cancellation of a reflection, which a boost
// does not fill but only feeds with power, and only at the measuring seat.
export const NULL_DEPTH_DB = 10;
export const NULL_WIDTH_OCTAVES = 1 / 3;
// A null's region, which the fit leaves out, reaches from its bottom to where it is less than
// this far below the target, or to where the response falls again towards a neighbouring dip,
// but no further than NULL_REACH_OCTAVES.
const NULL_EDGE_DB = 1;
const NULL_REACH_OCTAVES = 1 / 2;

// Deep, narrow dips of the response as given (not smoothed: smoothing fills them), relative to
// the target at the fitted level. Returns [{ frequency, depthDb, lowestHz, highestHz }].
export function findNulls(frequencies, db, reference, range, smoothing) {
  const nulls = [];
  const below = (i) => db[i] - reference[i];
  const spread = smoothing > 0 ? Math.pow(2, 1 / (2 * smoothing)) : 1;
  let i = 0;
  while (i < frequencies.length) {
    if (frequencies[i] < range[0] || frequencies[i] > range[1] || below(i) > -NULL_DEPTH_DB) {
      i++;
      continue;
    }
    let deepest = i;
    let end = i;
    while (end + 1 < frequencies.length && below(end + 1) <= -NULL_DEPTH_DB) {
      end++;
      if (below(end) < below(deepest)) deepest = end;
    }
    const depth = below(deepest);
    // Out from the bottom while the response is still below the limit and still rising, so a
    // neighbouring dip of its own is not taken into the null.
    const walk = (limit) => {
      let left = deepest;
      let right = deepest;
      const reach = (i) => Math.abs(Math.log2(frequencies[i] / frequencies[deepest])) <= NULL_REACH_OCTAVES;
      while (left > 0 && below(left - 1) < limit && below(left - 1) > below(left) && reach(left - 1)) left--;
      while (right + 1 < frequencies.length && below(right + 1) < limit && below(right + 1) > below(right) &&
        reach(right + 1)) right++;
      return [left, right];
    };
    const [halfLeft, halfRight] = walk(depth / 2);
    const width = Math.log2(frequencies[Math.min(halfRight + 1, frequencies.length - 1)] /
      frequencies[Math.max(halfLeft - 1, 0)]);
    if (width <= NULL_WIDTH_OCTAVES) {
      const [edgeLeft, edgeRight] = walk(-NULL_EDGE_DB);
      nulls.push({
        frequency: frequencies[deepest],
        depthDb: depth,
        lowestHz: frequencies[Math.max(edgeLeft - 1, 0)] / spread,
        highestHz: frequencies[Math.min(edgeRight + 1, frequencies.length - 1)] * spread,
      });
    }
    i = end + 1;
  }
  return nulls;
}

export function inNull(nulls, f) {
  return nulls.some((n) => f >= n.lowestHz && f <= n.highestHz);
}

// What the page says about the nulls a fit left alone, or '' when there are none.
export function nullsText(nulls) {
  if (!nulls.length) return '';
  const list = nulls.map((n) => `${Math.round(n.frequency)} Hz (${Math.round(n.depthDb)} dB)`.replace('-', '−')).join(', ');
  return `Nicht angehoben, weil schmale Auslöschungen sich nicht auffüllen lassen: ${list}.`;
}
