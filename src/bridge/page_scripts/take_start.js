// A recording too large for one call travels in pieces: this collects them, one list per
// channel, until the finishing script hands the whole event over.
window.__vesmiroTake = [[], []]
