// Tells the page that the sound server's devices changed, so it asks for them anew.
window.dispatchEvent(new CustomEvent('vesmiro-audio-devices'))
