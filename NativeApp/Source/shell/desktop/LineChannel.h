#pragma once

// The link between the desktop agent and its sign-in program: one JSON
// object per line over a socket, read and written on the GLib main loop of
// the thread that made the channel (the UI thread on both sides), which
// never waits for the other end.
//
// The lines carry what the user typed, the password too: neither side logs
// them.

#include <Poco/JSON/Object.h>

#include <glib.h>

#include <functional>
#include <memory>
#include <string>

namespace qrl::shell::desktop {

class LineChannel {
 public:
  using message_handler = std::function<void(const Poco::JSON::Object& message)>;
  // Called once when the other end closed the socket, or broke the rules
  // (a line that is not a JSON object).
  using end_handler = std::function<void()>;
  // Called with the size of a line longer than max_line, which is dropped
  // unread (a page can make one: a field of a few megabytes) while the
  // channel goes on. It must not destroy the channel.
  using drop_handler = std::function<void(size_t bytes)>;

  static constexpr size_t max_line = 1 << 20;

  // Takes fd (a connected stream socket) and closes it when it goes. Either
  // of the first two handlers may destroy the channel.
  LineChannel(int fd, message_handler on_message, end_handler on_end, drop_handler on_drop = {});
  ~LineChannel();
  LineChannel(const LineChannel&) = delete;
  LineChannel& operator=(const LineChannel&) = delete;

  // Queued and sent as the socket takes it. False when it is not sent: the
  // channel ended, or the line would be longer than max_line, which the
  // other end would drop.
  bool send(const Poco::JSON::Object& message);
  bool ended() const { return _fd < 0; }

 private:
  static gboolean on_input(int, GIOCondition, gpointer channel);
  static gboolean on_output(int, GIOCondition, gpointer channel);
  void readable();
  void writable();
  void end();
  void dropped(size_t bytes);
  void watch_output();

  int _fd;
  message_handler _on_message;
  end_handler _on_end;
  drop_handler _on_drop;
  std::string _in, _out;
  // Inside a line longer than max_line: its bytes so far, dropped up to its
  // end.
  size_t _dropping = 0;
  unsigned _input_source = 0, _output_source = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// A message with the one member "name": value ("do" of the agent's, "event"
// of the program's).
Poco::JSON::Object message(const std::string& name, const std::string& value);

}  // namespace qrl::shell::desktop
