/*
 * Checks that request_target turns a URL into its request target: the path, or "/" when the path
 * is empty, then any query, with the fragment added only when the second argument is true.
 */
#include "net/QRLNetUtils.h"

#include <Poco/URI.h>

#include <gtest/gtest.h>

namespace qrl {
namespace {

TEST(QRLNetUtilsTest, ARequestTargetIsThePathAndQueryAndTheFragmentOnlyWhenAsked) {
  const struct {
    const char* url;
    const char* target;
    const char* with_fragment;
  } cases[] = {
      {"https://service.test", "/", "/"},
      {"https://service.test/", "/", "/"},
      {"https://service.test/print/done?id=7&ok=1", "/print/done?id=7&ok=1",
       "/print/done?id=7&ok=1"},
      {"wss://service.test/agent#device-3", "/agent", "/agent#device-3"},
      {"https://service.test?x=1#y", "/?x=1", "/?x=1#y"},
      {"https://service.test#only", "/", "/#only"},
  };
  for (const auto& c : cases) {
    const Poco::URI uri(c.url);
    // Each failing check names the URL of its case.
    EXPECT_EQ(request_target(uri), c.target) << c.url;
    EXPECT_EQ(request_target(uri, true), c.with_fragment) << c.url;
  }
}

}  // namespace
}  // namespace qrl
