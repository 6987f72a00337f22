/*
 * Checks helper_environment against a table: each case pairs the variables the agent passes with
 * the exact list the helper must get, in the same order.
 */
#include "print_helper/PrintHelperBackend.h"

#include <gtest/gtest.h>

namespace qrl::print_helper {
namespace {

TEST(PrintHelperBackendTest, TheHelpersHeapAsksForHugePagesAndKeepsTheRest) {
  using Variables = std::vector<std::string>;
  // The cases cover appending with a colon to existing tunables, no colon after an empty value
  // (only the 15-character prefix), and a look-alike name that gets its own variable.
  const struct {
    Variables agent;
    Variables helper;
  } cases[] = {
      {{"HOME=/home/u", "CUPS_SERVER=localhost:631"},
       {"HOME=/home/u", "CUPS_SERVER=localhost:631", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"}},
      {{"GLIBC_TUNABLES=glibc.malloc.tcache_count=7", "A=1"},
       {"GLIBC_TUNABLES=glibc.malloc.tcache_count=7:glibc.malloc.hugetlb=1", "A=1"}},
      {{"GLIBC_TUNABLES="}, {"GLIBC_TUNABLES=glibc.malloc.hugetlb=1"}},
      {{"MY_GLIBC_TUNABLES=x"}, {"MY_GLIBC_TUNABLES=x", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"}},
  };
  for (const auto& c : cases) {
    std::vector<const char*> environment;
    for (const std::string& variable : c.agent) environment.push_back(variable.c_str());
    // The null entry ends the list as it does in environ; helper_environment stops there.
    environment.push_back(nullptr);
    EXPECT_EQ(c.helper, helper_environment(environment.data())) << c.agent.front();
  }
}

}  // namespace
}  // namespace qrl::print_helper
