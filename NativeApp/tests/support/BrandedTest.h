#pragma once

// Fixtures with the brand set (kept apart from TestEnvironment.h, which the
// tools' tests use without the agent's code).

#include "TestEnvironment.h"
#include "product/PlatformInfo.h"

namespace qrl::testing {

// Sets the brand for its lifetime, whatever an earlier test left, and
// clears it at the end.
class BrandScope {
 public:
  explicit BrandScope(brand_t brand = brand_quorlin);
  ~BrandScope();
  BrandScope(const BrandScope&) = delete;
  BrandScope& operator=(const BrandScope&) = delete;
};

// A sandbox with the Quorlin brand set: what the tests of the sign-in, the
// session, the commands and the application start from.
class BrandedSandboxTest : public SandboxTest {
 protected:
  BrandScope brand;
};

}  // namespace qrl::testing
