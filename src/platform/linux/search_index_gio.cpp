#include "platform/linux/search_index_gio.h"

#include <gio/gio.h>

#include <algorithm>

namespace vesmiro::platform::linux_backend {

namespace {

// The interface as GNOME Shell defines it (version 2 of the search provider protocol).
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.gnome.Shell.SearchProvider2">
    <method name="GetInitialResultSet">
      <arg type="as" name="terms" direction="in"/>
      <arg type="as" name="results" direction="out"/>
    </method>
    <method name="GetSubsearchResultSet">
      <arg type="as" name="previous_results" direction="in"/>
      <arg type="as" name="terms" direction="in"/>
      <arg type="as" name="results" direction="out"/>
    </method>
    <method name="GetResultMetas">
      <arg type="as" name="identifiers" direction="in"/>
      <arg type="aa{sv}" name="metas" direction="out"/>
    </method>
    <method name="ActivateResult">
      <arg type="s" name="identifier" direction="in"/>
      <arg type="as" name="terms" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="LaunchSearch">
      <arg type="as" name="terms" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
  </interface>
</node>
)xml";

// The icon beside each result: the program's own, as the desktop file names it.
constexpr const char* kResultIcon = "de.kolvane.vesmiro";

std::vector<std::string> strings(GVariant* array) {
  std::vector<std::string> values;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* value = nullptr;
  while (g_variant_iter_next(&iter, "&s", &value)) values.emplace_back(value);
  return values;
}

GDBusInterfaceInfo* interfaceInfo() {
  // Parsed once; the node info stays for the life of the process like the interface itself.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node != nullptr ? node->interfaces[0] : nullptr;
}

}  // namespace

GnomeSearchProvider::GnomeSearchProvider(Matcher matches, Activate activate,
                                         LaunchSearch launchSearch)
    : matches_(std::move(matches)),
      activate_(std::move(activate)),
      launchSearch_(std::move(launchSearch)) {}

GnomeSearchProvider::~GnomeSearchProvider() {
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_);
}

support::Expected<void> GnomeSearchProvider::exportOn(GDBusConnection* connection) {
  if (registration_ != 0) return {};
  static const GDBusInterfaceVTable vtable{
      &GnomeSearchProvider::onMethodCall, nullptr, nullptr, {}};
  g_autoptr(GError) error = nullptr;
  registration_ = g_dbus_connection_register_object(
      connection, kSearchProviderObjectPath, interfaceInfo(), &vtable, this, nullptr, &error);
  if (registration_ == 0)
    return support::fail(error != nullptr ? error->message : "register_object");
  connection_ = GObjectRef<GDBusConnection>::retain(connection);
  return {};
}

support::Expected<void> GnomeSearchProvider::exportOnSessionBus() {
  g_autoptr(GError) error = nullptr;
  auto bus =
      GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return support::fail(error != nullptr ? error->message : "g_bus_get_sync");
  return exportOn(bus.get());
}

void GnomeSearchProvider::replaceRooms(std::vector<SearchableRoom> rooms,
                                       std::function<void(support::Expected<void>)> done) {
  // The Shell asks afresh for every search, so the new set is in effect at once.
  rooms_ = std::move(rooms);
  done({});
}

bool GnomeSearchProvider::matchesAll(const SearchableRoom& room,
                                     const std::vector<std::string>& terms) const {
  // The Shell splits what the user typed into terms; a room must match every one of them.
  if (terms.empty()) return false;
  return std::all_of(terms.begin(), terms.end(),
                     [&](const std::string& term) { return matches_(room.name, term); });
}

GVariant* GnomeSearchProvider::results(const std::vector<std::string>& candidates,
                                       const std::vector<std::string>& terms,
                                       bool fromCandidates) const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const auto& room : rooms_) {
    if (fromCandidates &&
        std::find(candidates.begin(), candidates.end(), room.id) == candidates.end())
      continue;
    if (matchesAll(room, terms)) g_variant_builder_add(&builder, "s", room.id.c_str());
  }
  return g_variant_new("(as)", &builder);
}

GVariant* GnomeSearchProvider::metas(const std::vector<std::string>& ids) const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("aa{sv}"));
  for (const auto& id : ids) {
    auto room = std::find_if(rooms_.begin(), rooms_.end(),
                             [&](const SearchableRoom& r) { return r.id == id; });
    // An id from an older result set may be gone; the Shell then shows nothing for it.
    if (room == rooms_.end()) continue;
    GVariantBuilder meta;
    g_variant_builder_init(&meta, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&meta, "{sv}", "id", g_variant_new_string(room->id.c_str()));
    g_variant_builder_add(&meta, "{sv}", "name", g_variant_new_string(room->name.c_str()));
    g_variant_builder_add(&meta, "{sv}", "description",
                          g_variant_new_string(room->description.c_str()));
    g_variant_builder_add(&meta, "{sv}", "gicon", g_variant_new_string(kResultIcon));
    g_variant_builder_add_value(&builder, g_variant_builder_end(&meta));
  }
  return g_variant_new("(aa{sv})", &builder);
}

void GnomeSearchProvider::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar* methodName, GVariant* parameters,
                                       GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<GnomeSearchProvider*>(data);
  const std::string method = methodName;
  if (method == "GetInitialResultSet") {
    g_autoptr(GVariant) terms = g_variant_get_child_value(parameters, 0);
    return g_dbus_method_invocation_return_value(invocation,
                                                 self->results({}, strings(terms), false));
  }
  if (method == "GetSubsearchResultSet") {
    g_autoptr(GVariant) previous = g_variant_get_child_value(parameters, 0);
    g_autoptr(GVariant) terms = g_variant_get_child_value(parameters, 1);
    return g_dbus_method_invocation_return_value(
        invocation, self->results(strings(previous), strings(terms), true));
  }
  if (method == "GetResultMetas") {
    g_autoptr(GVariant) ids = g_variant_get_child_value(parameters, 0);
    return g_dbus_method_invocation_return_value(invocation, self->metas(strings(ids)));
  }
  if (method == "ActivateResult") {
    const gchar* id = nullptr;
    g_variant_get_child(parameters, 0, "&s", &id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Only rooms the provider offers are opened; any other id is someone else's guess.
    bool known = std::any_of(self->rooms_.begin(), self->rooms_.end(),
                             [&](const SearchableRoom& room) { return room.id == id; });
    if (known && self->activate_) self->activate_(id);
    return;
  }
  if (method == "LaunchSearch") {
    g_autoptr(GVariant) terms = g_variant_get_child_value(parameters, 0);
    auto words = strings(terms);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (self->launchSearch_) self->launchSearch_(words);
    return;
  }
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                        "Unbekannte Methode %s", methodName);
}

}  // namespace vesmiro::platform::linux_backend
