// WebSocket frames as the connection receives them: the input is the byte
// stream the server sends after the handshake, fed through a socket pair to
// a client WebSocket, and the connection assembles messages from it until
// the stream ends or the link is closed or dropped.

#include "FuzzSupport.h"
#include "session/Connection.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Net/WebSocketImpl.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// The client end of an established WebSocket whose server end is `server`.
std::shared_ptr<Poco::Net::WebSocket> client_websocket(int& server) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
  server = ends[1];
  auto* plain = new Poco::Net::StreamSocketImpl(ends[0]);
  Poco::Net::StreamSocket holder(plain);
  // As after a handshake: the session gives its socket up to the WebSocket.
  Poco::Net::HTTPClientSession session(holder);
  auto ws = std::make_shared<Poco::Net::WebSocket>(
      Poco::Net::StreamSocket(new Poco::Net::WebSocketImpl(plain, session, true)));
  session.detachSocket();
  return ws;
}

qrl::SessionOptions g_options;

}  // namespace

void qrl::fuzz::prepare() {
  // Small enough that inputs reach the refusal of oversized messages.
  g_options.max_message_bytes = 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The stream is written whole before it is read: it must fit the socket.
  if (size > 65536) return 0;
  int server = -1;
  auto center = std::make_shared<Poco::NotificationCenter>();
  Poco::AutoPtr<qrl::QRLSplitterChannel> splitter(new qrl::QRLSplitterChannel);
  {
    auto ws = client_websocket(server);
    const int buffer = 1 << 20;
    setsockopt(server, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    for (size_t sent = 0; sent < size;) {
      const ssize_t n = send(server, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) std::abort();
      sent += size_t(n);
    }
    shutdown(server, SHUT_WR);
    // The server end reads what the connection sends (pongs, pings, the
    // closing frame), so that its writes never wait for room.
    std::thread reader([server] {
      char sink[4096];
      while (recv(server, sink, sizeof sink, 0) > 0) {
      }
    });

    qrl::Connection connection(ws, "ws://127.0.0.1/", center, splitter, g_options);
    // Every frame takes at least two bytes: a connection that reads more
    // messages than that is looping on nothing.
    for (size_t messages = 0; connection.is_connected(); ++messages) {
      if (messages > size) qrl::fuzz::fail("%zu messages from %zu bytes", messages, size);
      try {
        bool continued = false;
        const std::string text = connection.get_frame(continued);
        if (text.size() > size) qrl::fuzz::fail("a message longer than the stream");
      } catch (const Poco::Exception& e) {
        if (connection.is_connected()) {  // a broken stream ends the link
          qrl::fuzz::fail("still connected after: %s", e.displayText().c_str());
        }
      }
    }
    connection.close();
    reader.join();
  }
  close(server);
  return 0;
}
