#include "platform/linux/notification_center_gio.h"

#include <memory>
#include <utility>

namespace vesmiro::platform::linux_backend {

namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";
// The bus answers at once; a bus that does not within this long has no service to offer.
constexpr int kBusCallTimeoutMs = 5000;

// One authorisation question on its way through the bus: first whether the service runs,
// then whether the bus could start it.
struct Question {
  // Both held by reference; the connection is null when there is no bus to ask.
  GDBusConnection* connection;
  std::function<void(bool granted)> answer;
  GCancellable* cancellable;

  ~Question() {
    if (connection != nullptr) g_object_unref(connection);
    g_object_unref(cancellable);
  }
};

void finish(Question* question, bool granted) {
  auto answer = std::move(question->answer);
  delete question;
  answer(granted);
}

// Hands a finished call's reply (null on an error) to the question's next step. A cancelled
// call ends the question without an answer, since its asker is gone.
template <void (*Step)(Question*, GVariant*)>
void afterCall(GObject* source, GAsyncResult* result, gpointer data) {
  auto* question = static_cast<Question*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  if (cancelled) {
    delete question;
    return;
  }
  Step(question, reply);
  if (reply != nullptr) g_variant_unref(reply);
}

void onActivatableNames(Question* question, GVariant* reply) {
  bool startable = false;
  if (reply != nullptr) {
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &names);
    while (g_variant_iter_next(names, "&s", &name))
      if (g_strcmp0(name, kNotificationsBusName) == 0) startable = true;
    g_variant_iter_free(names);
  }
  finish(question, startable);
}

void onNameHasOwner(Question* question, GVariant* reply) {
  gboolean owned = FALSE;
  if (reply != nullptr) g_variant_get(reply, "(b)", &owned);
  if (owned) return finish(question, true);
  // Many notification daemons are started by the bus on their first call (freedesktop.org
  // D-Bus, "Message Bus Starting Services"), so a service the bus can start counts as answering.
  g_dbus_connection_call(question->connection, kBusName, kBusPath, kBusInterface,
                         "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, question->cancellable,
                         afterCall<onActivatableNames>, question);
}

}  // namespace

GioNotificationCenter::GioNotificationCenter(GApplication* application)
    : application_(G_APPLICATION(g_object_ref(application))),
      openAction_(g_simple_action_new(kNotificationOpenAction, G_VARIANT_TYPE_STRING)),
      cancellable_(g_cancellable_new()) {
  g_signal_connect(openAction_, "activate", G_CALLBACK(onOpen), this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(openAction_));
}

GioNotificationCenter::~GioNotificationCenter() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  g_action_map_remove_action(G_ACTION_MAP(application_), kNotificationOpenAction);
  g_signal_handlers_disconnect_by_data(openAction_, this);
  g_object_unref(openAction_);
  g_object_unref(application_);
}

void GioNotificationCenter::requestAuthorization(std::function<void(bool granted)> answer) {
  GDBusConnection* connection = g_application_get_is_registered(application_)
                                    ? g_application_get_dbus_connection(application_)
                                    : nullptr;
  auto* question =
      new Question{connection != nullptr ? G_DBUS_CONNECTION(g_object_ref(connection)) : nullptr,
                   std::move(answer), G_CANCELLABLE(g_object_ref(cancellable_))};
  if (connection == nullptr) {
    // The answer comes later, as the bus's would, so the caller sees one order either way.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* question = static_cast<Question*>(data);
          if (g_cancellable_is_cancelled(question->cancellable))
            delete question;
          else
            finish(question, false);
          return G_SOURCE_REMOVE;
        },
        question, nullptr);
    return;
  }
  g_dbus_connection_call(connection, kBusName, kBusPath, kBusInterface, "NameHasOwner",
                         g_variant_new("(s)", kNotificationsBusName), G_VARIANT_TYPE("(b)"),
                         G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, cancellable_,
                         afterCall<onNameHasOwner>, question);
}

void GioNotificationCenter::show(const Notification& notification) {
  if (!g_application_get_is_registered(application_) || g_application_get_is_remote(application_) ||
      g_application_get_dbus_connection(application_) == nullptr)
    return;
  GNotification* shown = g_notification_new(notification.title.c_str());
  g_notification_set_body(shown, notification.body.c_str());
  std::string action = std::string("app.") + kNotificationOpenAction;
  g_notification_set_default_action_and_target(shown, action.c_str(), "s",
                                               notification.link.c_str());
  g_application_send_notification(application_, notification.identifier.c_str(), shown);
  g_object_unref(shown);
}

void GioNotificationCenter::setClickObserver(
    std::function<void(const std::string& link)> observer) {
  observer_ = std::move(observer);
}

void GioNotificationCenter::onOpen(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* self = static_cast<GioNotificationCenter*>(data);
  // A click brings the program to the front, starting its window if it has none yet.
  g_application_activate(self->application_);
  if (self->observer_) self->observer_(g_variant_get_string(parameter, nullptr));
}

}  // namespace vesmiro::platform::linux_backend
