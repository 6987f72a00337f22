/*
 * Tests for the message object and the button sets. Lines are joined with line feeds, and the
 * title comes from the configured application name. With message boxes off and no forcing, `show`
 * logs and traces the lines and returns the default answer. Otherwise it goes through the alert
 * presenter, with fallbacks when the presenter throws or is absent.
 */
#include "app/imessage.h"

#include "TestEnvironment.h"
#include "base/AppConfig.h"
#include "logging/NativeAppLogging.h"

#include <gtest/gtest.h>

namespace qrl {
namespace {

class imessageTest : public testing::SandboxTest {
 protected:
  // The tests install presenters that capture locals by reference, so the presenter is cleared on
  // teardown to keep none left over from a finished test.
  ~imessageTest() override { set_alert_presenter(nullptr); }
};

TEST_F(imessageTest, TextJoinsLinesAndTitleComesFromConfiguration) {
  auto message = create_message("a");
  message->add("")->add("b");
  // An empty added line still joins with a line feed, which gives the doubled "\n\n".
  EXPECT_EQ(message->text(), "a\n\nb");
  EXPECT_EQ(message->title(), "Quorlin Connect");
  app_config().setString("Resources.Application_Name", "Belvane Connect");
  EXPECT_EQ(create_message("")->title(), "Belvane Connect");
  // A message made from empty text starts with no lines at all.
  EXPECT_TRUE(create_message("")->lines().empty());
}

TEST_F(imessageTest, WithoutMessageBoxesLinesAreLoggedAndTheDefaultAnswered) {
  bool shown = false;
  set_alert_presenter([&](auto&&...) {
    shown = true;
    return 2;
  });
  testing::CapturedLog log;
  auto message = create_message("first");
  message->add("")->add_formatted("value %d", 7);
  // The last argument is false and message boxes are off by default, so the presenter must stay
  // uncalled and the default answer comes back.
  EXPECT_EQ(message->show(icon_plain, buttons_ok_cancel, answer_yes, 0, false), answer_yes);
  EXPECT_FALSE(shown);
  // The empty line is not logged.
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"first", "value 7"}));
  // The lines are written between the entry and exit trace of `show`, at depth 0.
  EXPECT_EQ(testing::read_lines(breadcrumb_path()),
            (std::vector<std::string>{"==> [0] imessage::show", "first", "value 7",
                                      "<== [0] imessage::show"}));
}

TEST_F(imessageTest, MessageBoxesOrForceShowThroughThePresenter) {
  std::string seen;
  set_alert_presenter([&](const std::string& title, const std::string& text, int icon, int buttons,
                          int, int timeout) {
    seen = title + "|" + text + "|" + std::to_string(icon) + std::to_string(buttons) +
           std::to_string(timeout);
    return answer_cancel;
  });
  auto message = create_message("hello");
  EXPECT_EQ(message->show(icon_stop, buttons_ok_cancel, answer_ok, 5, true), answer_cancel);
  // "225" is the icon (2), the button set (2) and the timeout (5) run together.
  EXPECT_EQ(seen, "Quorlin Connect|hello|225");
  app_config().setBool("message_box", true);
  EXPECT_EQ(message->show(icon_plain, buttons_ok, answer_ok, 0, false), answer_cancel);
  set_alert_presenter([](auto&&...) -> int { throw std::runtime_error("display gone"); });
  // A throwing presenter yields answer_ok, not the default answer_yes.
  EXPECT_EQ(message->show(icon_plain, buttons_yes_no, answer_yes, 0, false), answer_ok);
  set_alert_presenter(nullptr);
  // With no presenter, the default answer is returned.
  EXPECT_EQ(message->show(icon_plain, buttons_yes_no, answer_no, 0, false), answer_no);
}

TEST(ButtonSets, LabelsAndAnswers) {
  EXPECT_EQ(button_set(buttons_yes_no_cancel).back().answer, answer_cancel);
  EXPECT_EQ(button_set(buttons_yes_no).front().label, "Yes");
  EXPECT_EQ(button_set(buttons_ok_cancel).size(), 2u);
  // An unknown set number (7) still gives a set whose first button answers OK.
  EXPECT_EQ(button_set(7).front().answer, answer_ok);
}

}  // namespace
}  // namespace qrl
