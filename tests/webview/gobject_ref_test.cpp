#include "platform/linux/gobject_ref.h"

#include <glib-object.h>
#include <gtest/gtest.h>

#include <utility>

namespace vesmiro::platform::linux_backend {
namespace {

// Whether the object is still alive, seen through a weak pointer that GObject clears when the
// object is finalised.
struct Watched {
  explicit Watched(GObject* object) : object(object) {
    g_object_add_weak_pointer(object, reinterpret_cast<gpointer*>(&this->object));
  }
  ~Watched() {
    if (object != nullptr)
      g_object_remove_weak_pointer(object, reinterpret_cast<gpointer*>(&object));
  }
  [[nodiscard]] bool alive() const { return object != nullptr; }
  [[nodiscard]] guint references() const { return object->ref_count; }

  GObject* object;
};

TEST(GObjectRef, EachWayOfTakingAnObjectHoldsExactlyOneReference) {
  // adopt: the owner takes the caller's reference and is the last one.
  {
    auto* made = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
    Watched watched(made);
    {
      auto owner = GObjectRef<GObject>::adopt(made);
      EXPECT_EQ(watched.references(), 1u);
    }
    EXPECT_FALSE(watched.alive());
  }
  // retain: a lent object keeps the lender's reference after the owner goes.
  {
    auto* lent = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
    Watched watched(lent);
    {
      auto owner = GObjectRef<GObject>::retain(lent);
      EXPECT_EQ(watched.references(), 2u);
    }
    EXPECT_EQ(watched.references(), 1u);
    g_object_unref(lent);
    EXPECT_FALSE(watched.alive());
  }
  // sink: a new floating object (as every new widget) becomes the owner's, not one more.
  {
    auto* floating = static_cast<GObject*>(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
    Watched watched(floating);
    {
      auto owner = GObjectRef<GObject>::sink(floating);
      EXPECT_FALSE(g_object_is_floating(floating));
      EXPECT_EQ(watched.references(), 1u);
    }
    EXPECT_FALSE(watched.alive());
  }
}

TEST(GObjectRef, MovingAndReleasingHandTheReferenceOnWithoutCounting) {
  auto owner =
      GObjectRef<GObject>::adopt(static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr)));
  Watched watched(owner.get());

  GObjectRef<GObject> moved(std::move(owner));
  EXPECT_FALSE(owner);
  EXPECT_EQ(watched.references(), 1u);

  GObjectRef<GObject> assigned;
  assigned = std::move(moved);
  EXPECT_EQ(watched.references(), 1u);

  GObject* released = assigned.release();
  EXPECT_FALSE(assigned);
  EXPECT_EQ(watched.references(), 1u);

  // Assigning over a held reference drops it.
  auto replaced = GObjectRef<GObject>::adopt(released);
  replaced = GObjectRef<GObject>();
  EXPECT_FALSE(watched.alive());

  // Empty owners do nothing.
  EXPECT_FALSE(GObjectRef<GObject>::retain(nullptr));
  EXPECT_FALSE(GObjectRef<GObject>::sink(nullptr));
}

}  // namespace
}  // namespace vesmiro::platform::linux_backend
