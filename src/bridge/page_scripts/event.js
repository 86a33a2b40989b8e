// Hands one event to the page, if the page listens.
window.vesmiroNative && window.vesmiroNative(__VESMIRO_EVENT__)
