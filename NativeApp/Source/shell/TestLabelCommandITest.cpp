// "quorlin-connect --print-test-label PRINTER [PAPER]" against a private
// cupsd: what it says, its exit status, and whether a job reached the queue.

#include "PrivateCups.h"
#include "TestEnvironment.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace qrl {
namespace {

using testing::PrivateCups;

// The suite shares one queue, "tlcli", on the private cupsd. It is added once before the first
// test and removed after the last, so every case sees the same printer and the jobs of earlier
// cases.
class TestLabelCommandITest : public testing::SandboxTest {
 protected:
  static void SetUpTestSuite() {
    PrivateCups::instance().add_queue("tlcli", testing::test_data("qrl-label-203dpi.ppd"),
                                      "Label Printer CLI");
  }
  static void TearDownTestSuite() { PrivateCups::instance().remove_queue("tlcli"); }
};

TEST_F(TestLabelCommandITest, PrintsAndSaysHowItWent) {
  const std::string agent = testing::app_root() + "/bin/quorlin-connect";
  struct {
    std::string args;
    // args is pasted into the shell command unchanged, so quoting such as 'Label Printer CLI' is
    // done by the shell. Status 0 means printed, 1 means refused by the agent, and 2 means a usage
    // error.
    int status;
    const char* says;
    bool printed;
  } cases[] = {
      {"tlcli", 0,
       "Test label printed on Label Printer CLI (tlcli), paper 4 x 6 Label (4.00 x 6.00 in), "
       "203 dpi.\n",
       true},
      {"'Label Printer CLI' 'US Letter'", 0,
       "Test label printed on Label Printer CLI (tlcli), paper US Letter (8.50 x 11.00 in), 203 "
       "dpi.\n",
       true},
      {"tlcli A4", 1,
       "Test label not printed: The printer tlcli has no paper \"A4\". Name one of: \"2 x 1 "
       "Label\", \"4 x 6 Label\", \"US Letter\".\n",
       false},
      {"nowhere", 1, "Test label not printed: Printer \"nowhere\" not found. Name one of: ", false},
      {"", 2, "quorlin-connect: --print-test-label needs a printer", false},
      {"tlcli A4 more", 2, "quorlin-connect: --print-test-label needs a printer", false},
  };
  PrivateCups& cups = PrivateCups::instance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // A case counts as printed when the queue's last job number changes across the run; refused
    // and usage cases must leave it unchanged.
    const int before = cups.last_job("tlcli");
    const std::string out = sandbox.path("said.txt");
    // Standard input comes from /dev/null so the agent cannot wait on a question. Standard output
    // and standard error both go to said.txt.
    const int status = std::system(
        ("'" + agent + "' --print-test-label " + c.args + " > '" + out + "' 2>&1 < /dev/null")
            .c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(c.status, WEXITSTATUS(status));
    const std::string said = testing::read_file(out);
    // find returning 0 means the output begins with says; text after it, such as the list of
    // printers for "nowhere", is not checked.
    EXPECT_EQ(0u, said.find(c.says)) << said;
    const int job = cups.last_job("tlcli");
    EXPECT_EQ(c.printed, job != before);
    if (job != before) {
      EXPECT_TRUE(cups.wait_for_job(job));
    }
  }
}

}  // namespace
}  // namespace qrl
