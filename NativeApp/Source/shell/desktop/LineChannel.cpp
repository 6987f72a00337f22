/*
 * Frames JSON objects as newline-ended lines over a nonblocking socket driven by GLib fd sources.
 * readable() gathers bytes into _in, cuts them into lines and hands each parsed object to the
 * message handler. send() appends to _out, and writable() flushes it, adding an output watch only
 * while the socket is full. end() removes the sources, closes the fd and fires the end handler.
 * _dropping carries the skipping of an oversized line across reads, and _alive lets the reader see
 * that a handler destroyed the channel.
 */
#include "shell/desktop/LineChannel.h"

#include <Poco/JSON/Parser.h>

#include <glib-unix.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace qrl::shell::desktop {

// The sources are removed by the channel itself, also when a handler
// destroyed it during the call.
gboolean LineChannel::on_input(int, GIOCondition, gpointer channel) {
  static_cast<LineChannel*>(channel)->readable();
  return G_SOURCE_CONTINUE;
}

gboolean LineChannel::on_output(int, GIOCondition, gpointer channel) {
  static_cast<LineChannel*>(channel)->writable();
  return G_SOURCE_CONTINUE;
}

LineChannel::LineChannel(int fd, message_handler on_message, end_handler on_end,
                         drop_handler on_drop)
    : _fd(fd),
      _on_message(std::move(on_message)),
      _on_end(std::move(on_end)),
      _on_drop(std::move(on_drop)) {
  // Nonblocking, so reads and sends inside loop callbacks never stall the loop; EAGAIN then means
  // try again later.
  fcntl(_fd, F_SETFL, fcntl(_fd, F_GETFL) | O_NONBLOCK);
  fcntl(_fd, F_SETFD, FD_CLOEXEC);
  // HUP and ERR also wake readable(), where read returns 0 or fails and end() runs.
  _input_source = g_unix_fd_add(_fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, this);
}

LineChannel::~LineChannel() {
  *_alive = false;
  if (_input_source) g_source_remove(_input_source);
  if (_output_source) g_source_remove(_output_source);
  if (_fd >= 0) close(_fd);
}

bool LineChannel::send(const Poco::JSON::Object& message) {
  if (_fd < 0) return false;
  std::ostringstream line;
  message.stringify(line);  // escapes line ends inside strings
  // The length is checked without the newline, so a line of exactly max_line bytes passes,
  // matching the reader's limit.
  if (line.tellp() > std::streamoff(max_line)) return false;
  _out += line.str();
  _out += '\n';
  // While an output watch is pending, new data waits behind it so lines keep their order;
  // otherwise sending is tried at once.
  if (!_output_source) writable();
  return true;
}

void LineChannel::writable() {
  while (!_out.empty()) {
    // With MSG_NOSIGNAL a closed peer gives EPIPE here instead of a SIGPIPE that would end the
    // process.
    const ssize_t sent = ::send(_fd, _out.data(), _out.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      _out.erase(0, size_t(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      watch_output();
      return;
    } else {
      _out.clear();  // the reading side notices the end
      break;
    }
  }
  // Reached when _out has emptied or after a hard error; either way the watch is no longer needed.
  if (_output_source) {
    g_source_remove(_output_source);
    _output_source = 0;
  }
}

void LineChannel::watch_output() {
  if (!_output_source) _output_source = g_unix_fd_add(_fd, G_IO_OUT, on_output, this);
}

void LineChannel::readable() {
  char buffer[16384];
  const ssize_t got = read(_fd, buffer, sizeof buffer);
  // A spurious wakeup changes nothing; 0 (the peer closed) or any other error ends the channel.
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (got <= 0) return end();
  size_t start = 0;
  // Example: 100 bytes of an oversized line were counted, and this read has its newline at offset
  // 20. Then start is 21, dropped reports 120 bytes (the line without its newline), and parsing
  // resumes after it.
  if (_dropping) {
    const char* newline = static_cast<const char*>(std::memchr(buffer, '\n', size_t(got)));
    if (!newline) {
      _dropping += size_t(got);
      return;
    }
    start = size_t(newline - buffer) + 1;
    dropped(_dropping + start - 1);
  }
  _in.append(buffer + start, size_t(got) - start);
  // Held here: a handler may destroy the channel.
  const std::shared_ptr<bool> alive = _alive;
  // Copied so the call stays valid even if the handler destroys the channel along with its
  // members.
  const message_handler on_message = _on_message;
  start = 0;
  for (size_t newline; (newline = _in.find('\n', start)) != std::string::npos;
       start = newline + 1) {
    // Only complete lines reach this check; an unfinished piece that is already too long is caught
    // after the loop.
    if (newline - start > max_line) {
      dropped(newline - start);
      continue;
    }
    Poco::JSON::Object::Ptr object;
    try {
      object = Poco::JSON::Parser()
                   .parse(_in.substr(start, newline - start))
                   .extract<Poco::JSON::Object::Ptr>();
    } catch (const Poco::Exception&) {
    }
    // Text that is not JSON and JSON that is not an object both leave object null, and the channel
    // ends without reading the lines after it.
    if (!object) return end();
    on_message(*object);
    // Once destroyed, no member may be touched, so return at once.
    if (!*alive) return;
  }
  // Only the unfinished line after the last newline remains.
  _in.erase(0, start);
  // The rest of a line that is already too long is not kept.
  if (_in.size() > max_line) {
    _dropping = _in.size();
    _in.clear();
  }
}

void LineChannel::dropped(size_t bytes) {
  // Leaves skipping mode before the handler runs, so the next bytes are parsed as new lines.
  _dropping = 0;
  if (_on_drop) _on_drop(bytes);
}

void LineChannel::end() {
  if (_input_source) g_source_remove(_input_source);
  if (_output_source) g_source_remove(_output_source);
  _input_source = _output_source = 0;
  close(_fd);
  _fd = -1;
  _in.clear();
  _out.clear();
  // Moved to a local before the call, so the handler is cleared and may destroy the channel;
  // nothing after it touches members.
  const end_handler on_end = std::move(_on_end);
  if (on_end) on_end();
}

Poco::JSON::Object message(const std::string& name, const std::string& value) {
  Poco::JSON::Object object;
  object.set(name, value);
  return object;
}

}  // namespace qrl::shell::desktop
