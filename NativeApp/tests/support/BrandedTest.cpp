/*
 * Resets any brand an earlier test left, sets the chosen one, and resets again on destruction.
 */
#include "BrandedTest.h"

namespace qrl::testing {

BrandScope::BrandScope(brand_t brand) {
  reset_brand_for_tests();
  set_brand(brand);
}

BrandScope::~BrandScope() {
  reset_brand_for_tests();
}

}  // namespace qrl::testing
