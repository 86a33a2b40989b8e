// Runs inside every WebKit web process. The UI process learns nothing about which frame posted
// a script message, so this extension defines the page's message function itself, once per
// frame, and sends each message to the view together with the facts the sender check needs:
// whether the frame is the top-level one, and its origin.

#include "script_message_names.h"

#include <webkit/webkit-web-process-extension.h>

#include <memory>

namespace {

using namespace vesmiro::platform::linux_backend::webkit_extension;

// The extension is its own module and links nothing of the program, so its references are owned
// by this one small type rather than the program's GObject owner.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, ObjectUnref>;

WebKitWebProcessExtension* extension = nullptr;
// Page code cannot reach this world, so it cannot shadow what `self.origin` reads here.
WebKitScriptWorld* isolatedWorld = nullptr;

// What one frame's function is bound to. The frame is held so that its origin is read when a
// message is sent: a frame navigates, and about:blank or srcdoc documents inherit an origin.
struct Binding {
  guint64 pageId;
  Owned<WebKitFrame> frame;
  bool mainFrame;
};

// The function's destroy notify hands back the binding it was given.
void freeBinding(gpointer data) { std::unique_ptr<Binding> binding(static_cast<Binding*>(data)); }

// `self.origin` as the frame's document sees it; "null" for an opaque origin and whenever the
// origin cannot be read, so such a message is refused rather than trusted.
char* frameOrigin(WebKitFrame* frame) {
  Owned<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, isolatedWorld));
  if (!context) return g_strdup("null");
  Owned<JSCValue> value(jsc_context_evaluate(context.get(), "self.origin", -1));
  return jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get()) : g_strdup("null");
}

void postMessage(JSCValue* body, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  WebKitWebPage* page = webkit_web_process_extension_get_page(extension, binding->pageId);
  if (page == nullptr) return;
  g_autofree char* json = jsc_value_to_json(body, 0);
  if (json == nullptr) {
    // Values without a JSON form (undefined, a cyclic object) arrive as null, which the
    // dispatch ignores; the exception JSON.stringify left behind must not reach the page.
    jsc_context_clear_exception(jsc_value_get_context(body));
    json = g_strdup("null");
  }
  g_autofree char* origin = frameOrigin(binding->frame.get());
  WebKitUserMessage* message = webkit_user_message_new(
      kScriptMessageName, g_variant_new("(bss)", binding->mainFrame, origin, json));
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

// `owner[name]` when it is an object, else a new object put there.
Owned<JSCValue> objectProperty(JSCContext* context, JSCValue* owner, const char* name) {
  Owned<JSCValue> value(jsc_value_object_get_property(owner, name));
  if (jsc_value_is_object(value.get())) return value;
  value.reset(jsc_value_new_object(context, nullptr, nullptr));
  jsc_value_object_set_property(owner, name, value.get());
  return value;
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                         gpointer) {
  Owned<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
  auto binding = std::make_unique<Binding>(
      Binding{webkit_web_page_get_id(page), Owned<WebKitFrame>(WEBKIT_FRAME(g_object_ref(frame))),
              webkit_frame_is_main_frame(frame) != FALSE});
  Owned<JSCValue> function(jsc_value_new_function(context.get(), "postMessage",
                                                  G_CALLBACK(postMessage), binding.release(),
                                                  freeBinding, G_TYPE_NONE, 1, JSC_TYPE_VALUE));
  Owned<JSCValue> global(jsc_context_get_global_object(context.get()));
  Owned<JSCValue> webkit = objectProperty(context.get(), global.get(), "webkit");
  Owned<JSCValue> handlers = objectProperty(context.get(), webkit.get(), "messageHandlers");
  Owned<JSCValue> handler(jsc_value_new_object(context.get(), nullptr, nullptr));
  jsc_value_object_set_property(handler.get(), "postMessage", function.get());
  jsc_value_object_set_property(handlers.get(), kPageHandlerName, handler.get());
}

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  // Tells the view that messages of this web process carry their frame, so a missing extension
  // does not go unnoticed.
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kExtensionReadyName, nullptr),
                                       nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(
    WebKitWebProcessExtension* processExtension) {
  extension = processExtension;
  isolatedWorld = webkit_script_world_new();
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(windowObjectCleared), nullptr);
  g_signal_connect(processExtension, "page-created", G_CALLBACK(pageCreated), nullptr);
}
