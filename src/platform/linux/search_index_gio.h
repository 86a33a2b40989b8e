#pragma once

#include "platform/linux/gobject_ref.h"
#include "platform/search_index.h"

#include <functional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GVariant GVariant;

namespace vesmiro::platform::linux_backend {

// Where GNOME Shell finds the provider; the same path stands in the installed provider file.
inline constexpr const char* kSearchProviderObjectPath = "/de/kolvane/vesmiro/SearchProvider";
inline constexpr const char* kSearchProviderInterface = "org.gnome.Shell.SearchProvider2";

// The rooms offered to GNOME Shell's search: serves org.gnome.Shell.SearchProvider2 on a bus
// connection. Results are room ids; their metas carry the name and the progress line. The
// set it answers from is replaced only through `replaceRooms`. Main thread only: method calls
// arrive in the main context of the thread that exported it.
class GnomeSearchProvider final : public SearchIndex {
 public:
  // Whether a room's name contains one search term.
  using Matcher = std::function<bool(const std::string& name, const std::string& term)>;
  // The user chose a room in the search results.
  using Activate = std::function<void(const std::string& roomId)>;
  // The user asked to search in the program itself.
  using LaunchSearch = std::function<void(const std::vector<std::string>& terms)>;

  GnomeSearchProvider(Matcher matches, Activate activate, LaunchSearch launchSearch);
  ~GnomeSearchProvider() override;

  GnomeSearchProvider(const GnomeSearchProvider&) = delete;
  GnomeSearchProvider& operator=(const GnomeSearchProvider&) = delete;

  // Serves the provider on `connection`. Export before the program takes its bus name, so
  // the Shell never calls a name whose object is missing.
  [[nodiscard]] support::Expected<void> exportOn(GDBusConnection* connection);
  // The session bus, when there is one; without it there is simply no desktop search.
  [[nodiscard]] support::Expected<void> exportOnSessionBus();

  void replaceRooms(std::vector<SearchableRoom> rooms,
                    std::function<void(support::Expected<void>)> done) override;

 private:
  static void onMethodCall(GDBusConnection* connection, const char* sender, const char* objectPath,
                           const char* interfaceName, const char* methodName, GVariant* parameters,
                           GDBusMethodInvocation* invocation, void* self);

  [[nodiscard]] bool matchesAll(const SearchableRoom& room,
                                const std::vector<std::string>& terms) const;
  // Replies with a floating reference, which the method invocation's return takes over.
  [[nodiscard]] GVariant* results(const std::vector<std::string>& candidates,
                                  const std::vector<std::string>& terms, bool fromCandidates) const;
  [[nodiscard]] GVariant* metas(const std::vector<std::string>& ids) const;

  Matcher matches_;
  Activate activate_;
  LaunchSearch launchSearch_;
  std::vector<SearchableRoom> rooms_;
  GObjectRef<GDBusConnection> connection_;
  unsigned int registration_ = 0;
};

}  // namespace vesmiro::platform::linux_backend
