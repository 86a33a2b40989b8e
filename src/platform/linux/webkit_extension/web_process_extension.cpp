// Runs inside every WebKit web process. The UI process learns nothing about which frame posted
// a script message, so this extension defines the page's message function itself, once per
// frame, and sends each message to the view together with the facts the sender check needs:
// whether the frame is the top-level one, and its origin.

#include "script_message_names.h"

#include <webkit/webkit-web-process-extension.h>

namespace {

using namespace vesmiro::platform::linux_backend::webkit_extension;

WebKitWebProcessExtension* extension = nullptr;
// Page code cannot reach this world, so it cannot shadow what `self.origin` reads here.
WebKitScriptWorld* isolatedWorld = nullptr;

// What one frame's function is bound to. The frame is held so that its origin is read when a
// message is sent: a frame navigates, and about:blank or srcdoc documents inherit an origin.
struct Binding {
  guint64 pageId;
  WebKitFrame* frame;
  bool mainFrame;
};

void freeBinding(gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  g_object_unref(binding->frame);
  delete binding;
}

// `self.origin` as the frame's document sees it; "null" for an opaque origin and whenever the
// origin cannot be read, so such a message is refused rather than trusted.
char* frameOrigin(WebKitFrame* frame) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, isolatedWorld);
  if (context == nullptr) return g_strdup("null");
  JSCValue* value = jsc_context_evaluate(context, "self.origin", -1);
  char* origin = jsc_value_is_string(value) ? jsc_value_to_string(value) : g_strdup("null");
  g_object_unref(value);
  g_object_unref(context);
  return origin;
}

void postMessage(JSCValue* body, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  WebKitWebPage* page = webkit_web_process_extension_get_page(extension, binding->pageId);
  if (page == nullptr) return;
  char* json = jsc_value_to_json(body, 0);
  if (json == nullptr) {
    // Values without a JSON form (undefined, a cyclic object) arrive as null, which the
    // dispatch ignores; the exception JSON.stringify left behind must not reach the page.
    jsc_context_clear_exception(jsc_value_get_context(body));
    json = g_strdup("null");
  }
  char* origin = frameOrigin(binding->frame);
  WebKitUserMessage* message = webkit_user_message_new(
      kScriptMessageName, g_variant_new("(bss)", binding->mainFrame, origin, json));
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
  g_free(origin);
  g_free(json);
}

JSCValue* objectProperty(JSCContext* context, JSCValue* owner, const char* name) {
  JSCValue* value = jsc_value_object_get_property(owner, name);
  if (jsc_value_is_object(value)) return value;
  g_object_unref(value);
  value = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_set_property(owner, name, value);
  return value;
}

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                         gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* binding = new Binding{webkit_web_page_get_id(page), WEBKIT_FRAME(g_object_ref(frame)),
                              webkit_frame_is_main_frame(frame) != FALSE};
  JSCValue* function = jsc_value_new_function(context, "postMessage", G_CALLBACK(postMessage),
                                              binding, freeBinding, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(context);
  JSCValue* webkit = objectProperty(context, global, "webkit");
  JSCValue* handlers = objectProperty(context, webkit, "messageHandlers");
  JSCValue* handler = jsc_value_new_object(context, nullptr, nullptr);
  jsc_value_object_set_property(handler, "postMessage", function);
  jsc_value_object_set_property(handlers, kPageHandlerName, handler);
  g_object_unref(handler);
  g_object_unref(handlers);
  g_object_unref(webkit);
  g_object_unref(global);
  g_object_unref(function);
  g_object_unref(context);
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
