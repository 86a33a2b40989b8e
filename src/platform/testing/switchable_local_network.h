#pragma once

#include "platform/local_network.h"

#include <atomic>

namespace vesmiro::platform::testing {

// Local network access that a test allows or denies, to play the systems that ask the user.
class SwitchableLocalNetworkAccess final : public LocalNetworkAccess {
 public:
  explicit SwitchableLocalNetworkAccess(bool denied = false) : denied_(denied) {}
  void setDenied(bool denied) { denied_ = denied; }
  [[nodiscard]] bool isDenied() const override { return denied_; }

 private:
  std::atomic<bool> denied_;
};

}  // namespace vesmiro::platform::testing
