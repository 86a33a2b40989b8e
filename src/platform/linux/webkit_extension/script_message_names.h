#pragma once

// The names the web-process extension and the view's side agree on. The extension is built
// apart from the program, against the web-process library alone, so this header needs nothing.

namespace vesmiro::platform::linux_backend::webkit_extension {

// A script message of the page, with its frame and origin: "(bss)" main frame, origin, body.
inline constexpr const char* kScriptMessageName = "vesmiro-script-message";
// Sent once per page when the extension runs in its web process, without parameters.
inline constexpr const char* kExtensionReadyName = "vesmiro-extension-ready";
// The page posts through `webkit.messageHandlers.vesmiro`.
inline constexpr const char* kPageHandlerName = "vesmiro";

}  // namespace vesmiro::platform::linux_backend::webkit_extension
