// Notifications through GLib on a private session bus: a dbus-daemon of the test's own, a small
// notification service on one connection and the application registered on another, the way
// a desktop without a sandbox sees it.

#include "platform/linux/notification_center_gio.h"
#include "support/process.h"
#include "support/temporary_folder.h"
#include "webview/main_loop.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace vesmiro::testing {
namespace {

// GDBus checks incoming calls against this description before onCall sees them. The in-arguments
// of Notify add up to (susssasa{sv}i), so a change here must be matched in the format string that
// unpacks them in onCall and in the reply types it builds.
constexpr const char* kServiceXml = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)xml";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";
// Ids count up from here: the first notification gets 41, the second 42.
constexpr guint32 kFirstNotificationId = 41;

// What a notification daemon was told: one entry per Notify call.
struct Received {
  // Unique bus name of the connection that called Notify; click() addresses its signal to it.
  std::string sender;
  std::string summary;
  std::string body;
  // Flat list in which, by the notification specification, each action key is followed by its
  // label.
  std::vector<std::string> actions;
  guint32 id;
};

// The desktop's notification daemon, reduced to the calls GLib's notification backend makes.
class NotificationService {
 public:
  // Puts the object on the connection but takes no bus name, so a test can first see a desktop
  // without a notification service. The connection is borrowed and must outlive this object. GDBus
  // keeps `this` as the callback's data, so the object must stay at its address.
  explicit NotificationService(GDBusConnection* connection) : connection_(connection) {
    GError* error = nullptr;
    info_ = g_dbus_node_info_new_for_xml(kServiceXml, &error);
    // No property getter or setter is needed, as the interface declares no properties.
    static const GDBusInterfaceVTable vtable = {&NotificationService::onCall, nullptr, nullptr, {}};
    // Calls are delivered through the main context of the registering thread, so onCall runs only
    // while the test spins the main loop.
    registration_ = g_dbus_connection_register_object(
        connection_, kServicePath, info_->interfaces[0], &vtable, this, nullptr, &error);
    if (error != nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
  }
  // Unregistering needs the connection still alive, which is why TearDown resets the service
  // before it releases the connection.
  ~NotificationService() {
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_node_info_unref(info_);
  }

  // Makes this connection the owner of the notification name. The blocking call is fine here
  // because the bus daemon that answers is a process of its own.
  void takeName() {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName",
        g_variant_new("(su)", platform::linux_backend::kNotificationsBusName, 4u /* no queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    // The message is only evaluated when the assertion fails, so the null error of a successful
    // call is never dereferenced.
    ASSERT_NE(reply, nullptr) << error->message;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // RequestName answers 1 for the primary owner; with queueing ruled out, a name already held
    // elsewhere would give another code.
    ASSERT_EQ(result, 1u) << "not the primary owner";
  }

  // The user clicks the notification's body.
  void click(const Received& notification) {
    // Sent to the notifying connection alone, not broadcast. The call only queues the signal, so
    // the caller has to spin the main loop before the click can arrive. "default" is the key that
    // stands for the notification itself rather than a button.
    g_dbus_connection_emit_signal(connection_, notification.sender.c_str(), kServicePath,
                                  platform::linux_backend::kNotificationsBusName, "ActionInvoked",
                                  g_variant_new("(us)", notification.id, "default"), nullptr);
  }

  std::vector<Received> received;

 private:
  // Each branch answers the invocation exactly once, since returning a value also gives up the
  // invocation.
  static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* self = static_cast<NotificationService*>(data);
    std::string name = method;
    if (name == "Notify") {
      const gchar *summary = nullptr, *body = nullptr;
      GVariantIter* actions = nullptr;
      // The & strings point into the parameters and are not freed, while the iterator for the
      // actions is allocated and must be. Nulls skip the application name, replaced id, icon,
      // hints and time-out.
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", nullptr, nullptr, nullptr, &summary, &body,
                    &actions, nullptr, nullptr);
      // The strings are copied because the borrowed ones may go with the invocation. The id is
      // taken from the number of earlier entries, so it has to be computed before the push_back
      // below.
      Received notification{sender,
                            summary,
                            body,
                            {},
                            kFirstNotificationId + static_cast<guint32>(self->received.size())};
      const gchar* action = nullptr;
      while (g_variant_iter_next(actions, "&s", &action)) notification.actions.emplace_back(action);
      g_variant_iter_free(actions);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notification.id));
      self->received.push_back(std::move(notification));
    } else if (name == "GetCapabilities") {
      // The closing null is required: ^as reads a null-terminated array.
      const gchar* capabilities[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "Testdienst", "Vesmiro", "1", "1.2"));
    } else {
      // Of the methods in the XML only CloseNotification is left, and it has no result; null sends
      // an empty reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  GDBusConnection* connection_;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
};

// Runs both sides in one process on two separate connections: serviceConnection_ for the daemon's
// part and GApplication's own session connection for the program's part. Both are served by the
// same main loop.
class NotificationCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A bus of the test's own configuration, so no daemon installed on this machine can be
    // started on it.
    std::filesystem::create_directories(services_);
    // The policy lets any connection own any name, which takeName needs, and the only service
    // directory is the test's, which starts out empty.
    folder_.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + folder_.path().string() +
                                  R"(</listen>
  <servicedir>)" + services_.string() +
                                  R"(</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    bus_ = std::make_unique<ProcessGroup>(
        std::vector<std::string>{"dbus-daemon",
                                 "--config-file=" + (folder_.path() / "bus.conf").string(),
                                 "--nofork", "--print-address=1"},
        std::vector<std::string>{}, std::vector<std::string>{}, folder_.path() / "bus.txt");
    // Waiting for the line end makes sure the address is not read half written.
    ASSERT_TRUE(spinMainLoop([&] { return bus_->output().find('\n') != std::string::npos; }))
        << "dbus-daemon gave no address: " << bus_->output();
    address_ = bus_->output().substr(0, bus_->output().find('\n'));
    GError* error = nullptr;
    // Opened by address rather than as GLib's shared session bus, so the service has a unique name
    // different from the application's. The message bus flag makes GLib greet the daemon and
    // obtain that name.
    serviceConnection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(serviceConnection_, nullptr) << error->message;
    service_.emplace(serviceConnection_);

    // GApplication registers on the session bus that the environment names.
    if (const char* previous = g_getenv("DBUS_SESSION_BUS_ADDRESS")) previousBus_ = previous;
    // Has to happen before the application registers, because that is when the address is looked
    // up.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
    application_ =
        g_application_new("de.kolvane.vesmiro.notificationtest", G_APPLICATION_DEFAULT_FLAGS);
    // The unary plus turns the lambda into a plain function pointer, which cannot capture, so the
    // counter travels as the signal's user data.
    g_signal_connect(application_, "activate", G_CALLBACK(+[](GApplication*, gpointer count) {
                       ++*static_cast<int*>(count);
                     }),
                     &activations_);
    center_.emplace(application_);
    center_->setClickObserver([this](const std::string& link) { clicked_.push_back(link); });
    // Registering emits startup but not activate, so activations_ is still 0 when a test begins.
    ASSERT_TRUE(g_application_register(application_, nullptr, &error)) << error->message;
    GDBusConnection* connection = g_application_get_dbus_connection(application_);
    ASSERT_NE(connection, nullptr) << "registered without a bus";
    // The bus goes before the process does; that must not end the test.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    // GLib shares one session connection per process while it lives; one opened earlier would
    // ignore the address set above.
    ASSERT_TRUE(hasOwner(g_dbus_connection_get_unique_name(connection)))
        << "this process already talks to another session bus";
  }

  // Also runs when SetUp stopped at a failed assertion, hence the checks for null. The centre goes
  // before its application and the service before its connection; the daemon ends last, with the
  // fixture's members.
  void TearDown() override {
    center_.reset();
    if (application_) g_object_unref(application_);
    service_.reset();
    if (serviceConnection_) g_object_unref(serviceConnection_);
    if (previousBus_)
      g_setenv("DBUS_SESSION_BUS_ADDRESS", previousBus_->c_str(), TRUE);
    else
      g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  // Answers false for a failed call too, as the error is not asked for.
  bool hasOwner(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        serviceConnection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned;
  }

  // Installs a notification daemon that the bus starts on its first call.
  void installStartableService() {
    // The command would exit without ever taking the name, so what counts is only that the bus
    // lists the service as startable.
    folder_.write("services/org.freedesktop.Notifications.service",
                  "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n");
    // The daemon rereads its service directories; waiting for the reply keeps the next question
    // from overtaking the reload.
    GVariant* reply = g_dbus_connection_call_sync(
        serviceConnection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReloadConfig", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }

  // Empty means that no answer came in time. Compared with false, an empty optional is unequal, so
  // a missing answer cannot pass for a refusal.
  std::optional<bool> authorisation() {
    std::optional<bool> granted;
    center_->requestAuthorization([&](bool answer) { granted = answer; });
    EXPECT_FALSE(granted) << "answered before the bus did";
    EXPECT_TRUE(spinMainLoop([&] { return granted.has_value(); }));
    return granted;
  }

  TemporaryFolder folder_;
  // Built from folder_, so it must stay declared after it.
  std::filesystem::path services_ = folder_.path() / "services";
  std::unique_ptr<ProcessGroup> bus_;
  std::string address_;
  // Empty when the variable was not set, in which case TearDown removes it again.
  std::optional<std::string> previousBus_;
  GDBusConnection* serviceConnection_ = nullptr;
  std::optional<NotificationService> service_;
  GApplication* application_ = nullptr;
  int activations_ = 0;
  // Optional so that a test can destroy the centre while a request is pending.
  std::optional<platform::linux_backend::GioNotificationCenter> center_;
  std::vector<std::string> clicked_;
};

// Asks for permission in three states: no service, one the bus could start, and one that owns the
// name.
TEST_F(NotificationCenterTest, ShowsThroughTheDesktopServiceAndCarriesTheClickedLinkBack) {
  EXPECT_EQ(authorisation(), false) << "granted without a notification service";
  installStartableService();
  EXPECT_EQ(authorisation(), true) << "a service the bus can start was not counted";
  service_->takeName();
  EXPECT_EQ(authorisation(), true);

  center_->show(platform::Notification{
      .identifier = "r1", .title = "Messung", .body = "Weiter messen", .link = "abo"});
  ASSERT_TRUE(spinMainLoop([&] { return service_->received.size() == 1; }))
      << "no notification arrived";
  // A reference into the vector, valid only until another Notify adds an entry.
  const auto& arrived = service_->received[0];
  EXPECT_EQ(arrived.summary, "Messung");
  EXPECT_EQ(arrived.body, "Weiter messen");
  EXPECT_NE(std::find(arrived.actions.begin(), arrived.actions.end(), "default"),
            arrived.actions.end())
      << "the notification cannot be clicked";

  service_->click(arrived);
  ASSERT_TRUE(spinMainLoop([&] { return !clicked_.empty(); })) << "the click never came back";
  EXPECT_EQ(clicked_, std::vector<std::string>{"abo"});
  // No loop runs between the link's arrival and this check, so the activation must have come by
  // then, and only once.
  EXPECT_EQ(activations_, 1) << "a click leaves the program in the background";

  // A question still on its way when the centre goes is never answered.
  bool answered = false;
  center_->requestAuthorization([&](bool) { answered = true; });
  // Destroyed before the loop runs again, so the answer cannot have been delivered yet.
  center_.reset();
  // The condition never holds, so the loop runs for the full 200 ms and gives a late answer its
  // chance.
  spinMainLoop([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace vesmiro::testing
