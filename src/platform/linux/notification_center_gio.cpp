#include "platform/linux/notification_center_gio.h"

#include <gio/gio.h>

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
// then whether the bus could start it. While a call is under way, the call holds it: it is
// released into the call's user data and taken back in the reply's callback.
struct Question {
  // Null when there is no bus to ask.
  GObjectRef<GDBusConnection> connection;
  std::function<void(bool granted)> answer;
  GObjectRef<GCancellable> cancellable;
};

void finish(std::unique_ptr<Question> question, bool granted) {
  auto answer = std::move(question->answer);
  question.reset();
  answer(granted);
}

// Hands a finished call's reply (null on an error) to the question's next step. A cancelled
// call ends the question without an answer, since its asker is gone.
template <void (*Step)(std::unique_ptr<Question>, GVariant*)>
void afterCall(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Question> question(static_cast<Question*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  Step(std::move(question), reply);
}

// Asks the bus `method`; the reply goes to `Step` together with the question.
template <void (*Step)(std::unique_ptr<Question>, GVariant*)>
void askBus(std::unique_ptr<Question> question, const char* method, GVariant* parameters,
            const GVariantType* replyType) {
  GDBusConnection* connection = question->connection.get();
  GCancellable* cancellable = question->cancellable.get();
  g_dbus_connection_call(connection, kBusName, kBusPath, kBusInterface, method, parameters,
                         replyType, G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, cancellable,
                         afterCall<Step>, question.release());
}

void onActivatableNames(std::unique_ptr<Question> question, GVariant* reply) {
  bool startable = false;
  if (reply != nullptr) {
    g_autoptr(GVariantIter) names = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &names);
    while (g_variant_iter_next(names, "&s", &name))
      if (g_strcmp0(name, kNotificationsBusName) == 0) startable = true;
  }
  finish(std::move(question), startable);
}

void onNameHasOwner(std::unique_ptr<Question> question, GVariant* reply) {
  gboolean owned = FALSE;
  if (reply != nullptr) g_variant_get(reply, "(b)", &owned);
  if (owned) return finish(std::move(question), true);
  // Many notification daemons are started by the bus on their first call (freedesktop.org
  // D-Bus, "Message Bus Starting Services"), so a service the bus can start counts as answering.
  askBus<onActivatableNames>(std::move(question), "ListActivatableNames", nullptr,
                             G_VARIANT_TYPE("(as)"));
}

}  // namespace

GioNotificationCenter::GioNotificationCenter(GApplication* application)
    : application_(GObjectRef<GApplication>::retain(application)),
      openAction_(GObjectRef<GSimpleAction>::adopt(
          g_simple_action_new(kNotificationOpenAction, G_VARIANT_TYPE_STRING))),
      cancellable_(GObjectRef<GCancellable>::adopt(g_cancellable_new())) {
  g_signal_connect(openAction_.get(), "activate", G_CALLBACK(onOpen), this);
  g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(openAction_.get()));
}

GioNotificationCenter::~GioNotificationCenter() {
  g_cancellable_cancel(cancellable_.get());
  g_action_map_remove_action(G_ACTION_MAP(application_.get()), kNotificationOpenAction);
  g_signal_handlers_disconnect_by_data(openAction_.get(), this);
}

void GioNotificationCenter::requestAuthorization(std::function<void(bool granted)> answer) {
  GApplication* application = application_.get();
  GDBusConnection* connection = g_application_get_is_registered(application)
                                    ? g_application_get_dbus_connection(application)
                                    : nullptr;
  auto question = std::make_unique<Question>(
      Question{GObjectRef<GDBusConnection>::retain(connection), std::move(answer),
               GObjectRef<GCancellable>::retain(cancellable_.get())});
  if (connection == nullptr) {
    // The answer comes later, as the bus's would, so the caller sees one order either way.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          std::unique_ptr<Question> question(static_cast<Question*>(data));
          if (!g_cancellable_is_cancelled(question->cancellable.get()))
            finish(std::move(question), false);
          return G_SOURCE_REMOVE;
        },
        question.release(), nullptr);
    return;
  }
  askBus<onNameHasOwner>(std::move(question), "NameHasOwner",
                         g_variant_new("(s)", kNotificationsBusName), G_VARIANT_TYPE("(b)"));
}

void GioNotificationCenter::show(const Notification& notification) {
  GApplication* application = application_.get();
  if (!g_application_get_is_registered(application) || g_application_get_is_remote(application) ||
      g_application_get_dbus_connection(application) == nullptr)
    return;
  auto shown = GObjectRef<GNotification>::adopt(g_notification_new(notification.title.c_str()));
  g_notification_set_body(shown.get(), notification.body.c_str());
  std::string action = std::string("app.") + kNotificationOpenAction;
  g_notification_set_default_action_and_target(shown.get(), action.c_str(), "s",
                                               notification.link.c_str());
  g_application_send_notification(application, notification.identifier.c_str(), shown.get());
}

void GioNotificationCenter::setClickObserver(
    std::function<void(const std::string& link)> observer) {
  observer_ = std::move(observer);
}

void GioNotificationCenter::onOpen(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* self = static_cast<GioNotificationCenter*>(data);
  // A click brings the program to the front, starting its window if it has none yet.
  g_application_activate(self->application_.get());
  if (self->observer_) self->observer_(g_variant_get_string(parameter, nullptr));
}

}  // namespace vesmiro::platform::linux_backend
