// The agent's link to its sign-in window program, with a raw socket as the
// program's end, on this thread's GLib main loop.

#include "shell/desktop/LineChannel.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qrl::shell::desktop {
namespace {

// Runs the default main context until done() or 5 s passed.
bool run_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

class LineChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    peer = ends[1];
    channel = std::make_unique<LineChannel>(
        ends[0],
        [this](const Poco::JSON::Object& message) {
          received.push_back(message.optValue<std::string>("event", "?"));
          if (on_message) on_message();
        },
        [this] { ++ends_seen; }, [this](size_t bytes) { dropped.push_back(bytes); });
  }
  void TearDown() override {
    channel.reset();
    if (peer >= 0) close(peer);
  }
  void write_peer(const std::string& bytes) {
    ASSERT_EQ(write(peer, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  std::string read_peer(size_t count) {
    std::string bytes;
    run_until([&] {
      char buffer[4096];
      const ssize_t got = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) bytes.append(buffer, size_t(got));
      return bytes.size() >= count;
    });
    return bytes;
  }

  int peer = -1;
  std::unique_ptr<LineChannel> channel;
  std::vector<std::string> received;
  std::vector<size_t> dropped;
  int ends_seen = 0;
  std::function<void()> on_message;
};

TEST_F(LineChannelTest, LinesArriveWholeHoweverTheBytesAreCutAndLineEndsStayInside) {
  write_peer("{\"event\":\"sho");
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(received.empty());
  write_peer("wn\"}\n{\"event\":\"a\\nb\"}\n{\"event\":");
  ASSERT_TRUE(run_until([&] { return received.size() == 2; }));
  EXPECT_EQ(received, (std::vector<std::string>{"shown", "a\nb"}));

  // And the other way: a text with a line end stays one line.
  Poco::JSON::Object answer = message("event", "answer");
  answer.set("text", "pass\nword");
  channel->send(answer);
  const std::string line = read_peer(1);
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_EQ(ends_seen, 0);
}

TEST_F(LineChannelTest, WhatIsNotAJsonObjectOrTheEndOfTheSocketEndsItOnce) {
  struct Case {
    const char* name;
    std::string bytes;  // empty: the peer closes
    size_t messages;
  };
  const Case cases[] = {
      {"not JSON", "{\"event\":\"shown\"}\nnot json\n{\"event\":\"close\"}\n", 1},
      {"an array", "[1,2]\n", 0},
      {"closed", "", 0},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    received.clear();
    ends_seen = 0;
    if (c.bytes.empty()) {
      close(peer);
      peer = -1;
    } else {
      // Written from another end of the loop: the channel reads while this
      // thread would wait for a full socket.
      size_t sent = 0;
      ASSERT_TRUE(run_until([&] {
        if (sent < c.bytes.size()) {
          const ssize_t wrote =
              send(peer, c.bytes.data() + sent, c.bytes.size() - sent, MSG_DONTWAIT);
          if (wrote > 0) sent += size_t(wrote);
        }
        return ends_seen > 0;
      })) << c.name;
    }
    ASSERT_TRUE(run_until([&] { return ends_seen > 0; })) << c.name;
    EXPECT_TRUE(channel->ended()) << c.name;
    EXPECT_EQ(received.size(), c.messages) << c.name;
    // Sending to an ended channel is dropped, not an error.
    channel->send(message("do", "present"));
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(ends_seen, 1) << c.name;
  }
}

// A page can make a line of megabytes (a field's value, an address): one
// longer than max_line is dropped unread and the lines around it arrive;
// one of max_line bytes still counts. Nor is a longer one sent.
TEST_F(LineChannelTest, ALineOverTheLimitIsDroppedAndTheChannelGoesOn) {
  const std::string huge = "{\"event\":\"answer\",\"text\":\"" + std::string(2 << 20, 'x') + "\"}";
  const std::string just_over = "{\"event\":\"" + std::string(LineChannel::max_line, 'y') + "\"}";
  const std::string longest(LineChannel::max_line - 12, 'w');
  const std::string bytes = "{\"event\":\"shown\"}\n" + huge + "\n{\"event\":\"loaded\"}\n" +
                            just_over + "\n{\"event\":\"" + longest +
                            "\"}\n{\"event\":\"close\"}\n";
  size_t sent = 0;
  ASSERT_TRUE(run_until([&] {
    if (sent < bytes.size()) {
      const ssize_t wrote = send(peer, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT);
      if (wrote > 0) sent += size_t(wrote);
    }
    return received.size() == 4;
  }));
  EXPECT_EQ(received, (std::vector<std::string>{"shown", "loaded", longest, "close"}));
  EXPECT_EQ(dropped, (std::vector<size_t>{huge.size(), just_over.size()}));
  EXPECT_EQ(ends_seen, 0);
  EXPECT_FALSE(channel->ended());

  Poco::JSON::Object answer = message("event", "answer");
  answer.set("text", std::string(LineChannel::max_line, 'z'));
  EXPECT_FALSE(channel->send(answer));
  EXPECT_TRUE(channel->send(message("do", "present")));
  EXPECT_EQ(read_peer(1), "{\"do\":\"present\"}\n");
}

TEST_F(LineChannelTest, AHandlerMayDestroyTheChannel) {
  on_message = [this] { channel.reset(); };
  write_peer("{\"event\":\"close\"}\n{\"event\":\"shown\"}\n");
  ASSERT_TRUE(run_until([&] { return !channel; }));
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(received, std::vector<std::string>{"close"});
  EXPECT_EQ(ends_seen, 0);
  // The channel closed its end: the program sees the end of its socket.
  char byte;
  EXPECT_EQ(read(peer, &byte, 1), 0);
}

}  // namespace
}  // namespace qrl::shell::desktop
