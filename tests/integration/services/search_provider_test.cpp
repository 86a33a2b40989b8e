// The desktop search provider on a private session bus: a dbus-daemon of the test's own, the
// provider exported on one connection and GNOME Shell's calls made from another.

#include "platform/linux/search_index_gio.h"
#include "platform/testing/counting_widget_center.h"
#include "platform/testing/memory_defaults.h"
#include "platform/testing/recording_system_log.h"
#include "services/room_query.h"
#include "services/rooms_summary_store.h"
#include "support/process.h"
#include "support/temporary_folder.h"
#include "webview/main_loop.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace vesmiro::testing {
namespace {

using nlohmann::json;

// The provider answers on the GLib main loop, as in the program.
bool spin(const std::function<bool()>& done,
          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return spinMainLoop(done, timeout);
}

// Each call opens a connection of its own with its own unique name, which the caller must unref.
// On failure it records a test failure and returns null, which SetUp then checks.
GDBusConnection* connect(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return connection;
}

// Returns a floating variant that the "@as" in the callers' g_variant_new takes over, so nobody
// unrefs it. The explicit type makes an empty vector a valid empty list.
GVariant* strings(const std::vector<std::string>& values) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const auto& value : values) g_variant_builder_add(&builder, "s", value.c_str());
  return g_variant_builder_end(&builder);
}

// Provider and caller share one process, one thread and one main loop, and differ only in their
// connections. No well-known name is taken; calls go to the unique name of server_.
class SearchProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<ProcessGroup>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
        std::vector<std::string>{}, std::vector<std::string>{}, folder_.path() / "bus.txt");
    // The address is complete only once its line end has been written.
    ASSERT_TRUE(spin([&] { return bus_->output().find('\n') != std::string::npos; }))
        << "dbus-daemon gave no address: " << bus_->output();
    const std::string address = bus_->output().substr(0, bus_->output().find('\n'));
    server_ = connect(address);
    client_ = connect(address);
    ASSERT_TRUE(server_ && client_);
    ASSERT_TRUE(provider_.exportOn(server_));
  }

  // Runs after a failed SetUp as well, when either connection may still be null.
  void TearDown() override {
    if (client_) g_object_unref(client_);
    if (server_) g_object_unref(server_);
  }

  // Calls a method of the provider as the Shell does; answers the reply or null on an error.
  GVariant* call(const char* method, GVariant* parameters, const char* replyType) {
    // The call is asynchronous because the provider answers on this same main loop: a blocking
    // call would keep it from running and end in a time-out.
    GVariant* reply = nullptr;
    bool finished = false;
    // The callback below must be a plain function pointer and cannot capture, so it gets the two
    // locals through this struct.
    struct Pending {
      GVariant** reply;
      bool* finished;
    } pending{&reply, &finished};
    // The 5000 ms limit is shorter than the 10 s that spin waits, so the callback comes, with a
    // reply or an error, while `pending` is still on the stack. A reply of another type than
    // replyType counts as an error.
    g_dbus_connection_call(
        client_, g_dbus_connection_get_unique_name(server_),
        platform::linux_backend::kSearchProviderObjectPath,
        platform::linux_backend::kSearchProviderInterface, method, parameters,
        replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          GError* error = nullptr;
          *pending->reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // The reply is null in this case, and the callers return early on it.
          if (error != nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
          }
          *pending->finished = true;
        },
        &pending);
    EXPECT_TRUE(spin([&] { return finished; }));
    return reply;
  }

  // Keeps the provider's order of ids. A failed call also gives an empty list, but call() has then
  // already failed the test.
  std::vector<std::string> resultSet(const std::vector<std::string>& terms) {
    GVariant* reply = call("GetInitialResultSet", g_variant_new("(@as)", strings(terms)), "(as)");
    std::vector<std::string> ids;
    if (reply == nullptr) return ids;
    GVariantIter* iter = nullptr;
    const gchar* id = nullptr;
    // The iterator is allocated here and freed below; the ids it yields are borrowed from the
    // reply, so they are copied before the reply is released.
    g_variant_get(reply, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &id)) ids.emplace_back(id);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return ids;
  }

  // The metas as JSON objects of their text members.
  json metas(const std::vector<std::string>& ids) {
    // Members that are not strings are dropped from the result, so a comparison with it says
    // nothing about them.
    GVariant* reply = call("GetResultMetas", g_variant_new("(@as)", strings(ids)), "(aa{sv})");
    json result = json::array();
    if (reply == nullptr) return result;
    GVariant* list = g_variant_get_child_value(reply, 0);
    for (gsize index = 0; index < g_variant_n_children(list); ++index) {
      GVariant* meta = g_variant_get_child_value(list, index);
      json object = json::object();
      GVariantIter iter;
      g_variant_iter_init(&iter, meta);
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      // Unlike g_variant_iter_loop, this hands over a reference to each value, which has to be
      // released in every round; the key is only borrowed.
      while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
          object[key] = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
      }
      result.push_back(object);
      g_variant_unref(meta);
    }
    g_variant_unref(list);
    g_variant_unref(reply);
    return result;
  }

  // Wraps the rooms in a complete summary, passes it to the store as text and then has the store
  // refresh its consumers, which is how the rooms reach provider_.
  void storeRooms(json rooms) {
    store_.storeSummary(
        json{{"at", "2026-03-01T18:00:00Z"}, {"plan", "pro"}, {"rooms", rooms}}.dump());
    store_.refreshConsumers();
  }

  TemporaryFolder folder_;
  std::unique_ptr<ProcessGroup> bus_;
  GDBusConnection* server_ = nullptr;
  GDBusConnection* client_ = nullptr;
  std::vector<std::string> activated_;
  // Matching uses the services' own room query, one name and one term at a time, so the test
  // covers the real rule. Activated ids are only recorded.
  platform::linux_backend::GnomeSearchProvider provider_{
      [](const std::string& name, const std::string& term) {
        return services::roomNameContains(name, term);
      },
      [this](const std::string& id) { activated_.push_back(id); },
      {}};
  platform::testing::MemoryDefaults defaults_;
  platform::testing::CountingWidgetCenter widgets_;
  platform::testing::RecordingSystemLog log_;
  // Takes the four objects above it, so it must stay declared after them.
  services::RoomsSummaryStore store_{defaults_, widgets_, provider_, log_};
};

TEST_F(SearchProviderTest, AnswersTheShellFromTheStoredRooms) {
  // Having no summary must give an empty list and not a D-Bus error, which call() would report as
  // a failure.
  EXPECT_TRUE(resultSet({"wohn"}).empty()) << "rooms before any summary";
  storeRooms(json::array({
      {{"id", "r1"}, {"name", "Wohnzimmer"}, {"done", 2}, {"total", 7}},
      {{"id", "r2"}, {"name", "Kinderzimmer"}, {"done", 7}, {"total", 7}},
      {{"id", "r3"}, {"name", "K\u00FCche"}, {"done", 0}, {"total", 7}},
  }));

  struct Case {
    std::vector<std::string> terms;
    std::vector<std::string> ids;
  };
  // "ZIMMER" finds r1 and r2 whatever the case. With "kinder" and "zimmer" every term has to
  // match: Wohnzimmer contains only the second, so r2 alone remains.
  const Case cases[] = {
      {{"wohn"}, {"r1"}},      {{"ZIMMER"}, {"r1", "r2"}}, {{"kinder", "zimmer"}, {"r2"}},
      {{"k\u00FCch"}, {"r3"}}, {{"keller"}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resultSet(c.terms), c.ids) << ::testing::PrintToString(c.terms);

  // The unknown id "weg" is left out without an error, and the others come in the order asked for,
  // not the stored one. The description is made from done and total, so 2 and 7 give "2 von 7
  // Schritten".
  EXPECT_EQ(metas({"r2", "weg", "r1"}), json::parse(R"([
              {"id":"r2","name":"Kinderzimmer","description":"7 von 7 Schritten","gicon":"de.kolvane.vesmiro"},
              {"id":"r1","name":"Wohnzimmer","description":"2 von 7 Schritten","gicon":"de.kolvane.vesmiro"}])"));

  // Searches within the earlier results r1 and r2; only Kinderzimmer contains "kind".
  GVariant* narrowed =
      call("GetSubsearchResultSet",
           g_variant_new("(@as@as)", strings({"r1", "r2"}), strings({"kind"})), "(as)");
  ASSERT_NE(narrowed, nullptr);
  // The printed form checks the ids and the shape of the tuple at once. The text belongs to the
  // caller and is freed with g_free.
  gchar* printed = g_variant_print(narrowed, FALSE);
  EXPECT_STREQ(printed, "(['r2'],)");
  g_free(printed);
  g_variant_unref(narrowed);

  // "fremd" was never stored: its call must still be answered without an error, yet must not reach
  // the activation callback.
  for (const char* id : {"r3", "fremd"}) {
    GVariant* reply = call("ActivateResult", g_variant_new("(s@asu)", id, strings({}), 0u), "()");
    if (reply) g_variant_unref(reply);
  }
  EXPECT_EQ(activated_, std::vector<std::string>{"r3"});

  // An empty list is a valid summary and has to replace the earlier rooms.
  storeRooms(json::array());
  EXPECT_TRUE(resultSet({"zimmer"}).empty()) << "an empty list left rooms in the search";
}

}  // namespace
}  // namespace vesmiro::testing
