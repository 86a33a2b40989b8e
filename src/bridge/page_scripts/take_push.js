// One piece of a channel's Base64 text.
window.__vesmiroTake[__VESMIRO_CHANNEL__].push(__VESMIRO_PIECE__)
