// The connection against kova-sim over real TLS on loopback.

#include "session/Connection.h"

#include "KovaSim.h"
#include "TestEnvironment.h"
#include "base/AppConfig.h"
#include "net/QRLNetUtils.h"
#include "session/SessionManager.h"

#include <Poco/Event.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/URI.h>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qrl {
namespace {

using testing::KovaSim;

std::shared_ptr<Poco::Net::WebSocket> open_websocket(const std::string& url,
                                                     const SessionOptions& options = {}) {
  return qrl::open_websocket(Poco::URI(url), options);
}

KovaSim::Object match(std::initializer_list<std::pair<const char*, Poco::Dynamic::Var>> members) {
  KovaSim::Object object(new Poco::JSON::Object);
  for (const auto& [name, value] : members) object->set(name, value);
  return object;
}

class ConnectionITest : public testing::SandboxTest {
 protected:
  ConnectionITest() : sim(sandbox.path("certs")) {
    app_config().setString("connection.ca_file", sim.ca_file());
  }

  std::shared_ptr<Connection> connect(const SessionOptions& options = {}) {
    auto connection = std::make_shared<Connection>(open_websocket(sim.ws_url(), options),
                                                   sim.ws_url(), center, splitter, options);
    sim.wait_for_connection("open");
    return connection;
  }

  std::string receive(Connection& connection, bool* continued = nullptr) {
    bool fragments = false;
    std::string text = connection.get_frame(fragments);
    if (continued) *continued = fragments;
    return text;
  }

  KovaSim sim;
  std::shared_ptr<Poco::NotificationCenter> center = std::make_shared<Poco::NotificationCenter>();
  Poco::AutoPtr<QRLSplitterChannel> splitter{new QRLSplitterChannel};
};

TEST_F(ConnectionITest, AssemblesFragmentedLargeAndNulCutMessages) {
  auto connection = connect();
  const std::string text = R"({"command":"RequestForNativeApp","payload":{"request":"echo"}})";
  bool continued = false;
  sim.send_fragmented(text, 3);
  EXPECT_EQ(receive(*connection, &continued), text);
  EXPECT_TRUE(continued);

  sim.send_large(100 * 1024);
  const std::string large = receive(*connection, &continued);
  EXPECT_GE(large.size(), 100u * 1024);
  EXPECT_FALSE(continued);
  EXPECT_EQ(large.front(), '{');

  sim.send_raw_frame(1, true, std::string("ab\0cd", 5));
  EXPECT_EQ(receive(*connection), "ab");
  // The NUL ends the whole message, not only its own fragment.
  sim.send_raw_frame(1, false, std::string("ab\0cd", 5));
  sim.send_raw_frame(0, true, "ef");
  EXPECT_EQ(receive(*connection), "ab");
  sim.send_raw_frame(1, false, "ab");
  sim.send_raw_frame(0, true, std::string("c\0d", 3));
  EXPECT_EQ(receive(*connection), "abc");
  sim.send_nul_trailing(R"({"command":"X"})", 3);
  EXPECT_EQ(receive(*connection), R"({"command":"X"})");
  EXPECT_TRUE(connection->is_connected());
}

TEST_F(ConnectionITest, PingBetweenFragmentsIsAnsweredAndLeavesTheMessageWhole) {
  auto connection = connect();
  const std::string text = R"({"command":"Hello","data":"0123456789abcdef"})";
  sim.send_fragmented(text, 3, true);
  EXPECT_EQ(receive(*connection), text);
  EXPECT_TRUE(sim.wait_for("frame", match({{"direction", "in"}, {"op", "pong"}})));
  EXPECT_TRUE(sim.wait_for_frame("Ping", 10));
}

TEST_F(ConnectionITest, PingIsAnsweredByPongThenPingMessageOrFrame) {
  auto connection = connect();
  sim.send_ping("abc");
  sim.send_text(R"({"command":"After"})");
  EXPECT_EQ(receive(*connection), R"({"command":"After"})");
  auto pongs =
      sim.wait_for("frame", match({{"direction", "in"}, {"op", "pong"}, {"payload", "abc"}}));
  ASSERT_TRUE(pongs && pongs->size() == 1);
  auto ping = sim.wait_for_frame("Ping", 10);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->getValue<std::string>("message"), R"({"command":"Ping"})");

  SessionOptions as_frames;
  as_frames.ping_as_kova_command = false;
  connection = connect(as_frames);
  sim.send_ping("x");
  sim.send_text(R"({"command":"Again"})");
  EXPECT_EQ(receive(*connection), R"({"command":"Again"})");
  auto frames = sim.wait_for("frame", match({{"direction", "in"}, {"op", "ping"}, {"length", 6}}));
  ASSERT_TRUE(frames && frames->size() == 1);
}

TEST_F(ConnectionITest, CloseFrameEndsTheLinkWithReasonDisconnect) {
  auto connection = connect();
  sim.send_close(1000, "bye");
  EXPECT_EQ(receive(*connection), "");
  EXPECT_FALSE(connection->is_connected());
  EXPECT_TRUE(connection->is_disconnect_requested());
  EXPECT_EQ(connection->close_reason(), "disconnect");
  connection.reset();
  auto closes = sim.wait_for("frame", match({{"direction", "in"}, {"op", "close"}}));
  ASSERT_TRUE(closes && closes->size() == 1);
  EXPECT_EQ(closes->getObject(0)->getValue<std::string>("close_reason"), "disconnect");
}

TEST_F(ConnectionITest, PingTimeoutExpiresWithItsReason) {
  SessionOptions options;
  options.ping_interval_seconds = 1;
  auto connection = connect(options);
  Poco::JSON::Object::Ptr answer(new Poco::JSON::Object);
  answer->set("KovaPingIntervalMultiplier", 1.5);
  testing::CapturedLog log;
  connection->configure_ping(answer);
  EXPECT_EQ(connection->ping_timeout().interval().totalSeconds(), 1);
  EXPECT_EQ(connection->receive_text_frame(), "");
  EXPECT_FALSE(connection->is_connected());
  EXPECT_EQ(connection->close_reason(), "ping timeout");
  EXPECT_TRUE(log.contains("No ping for "));
}

TEST_F(ConnectionITest, ConfigurePingMultipliesServerAndConfiguredValues) {
  auto connection = connect();
  Poco::JSON::Object::Ptr answer(new Poco::JSON::Object);
  answer->set("KovaPingIntervalInSeconds", 20);
  answer->set("KovaPingIntervalMultiplier", 1.5);
  connection->configure_ping(answer);
  EXPECT_EQ(connection->ping_timeout().interval().totalSeconds(), 30);
  SessionOptions configured;
  configured.ping_interval_seconds = 30;
  connection = connect(configured);
  connection->configure_ping(answer);
  EXPECT_EQ(connection->ping_timeout().interval().totalSeconds(), 45);
  connection->configure_ping(new Poco::JSON::Object);
  EXPECT_EQ(connection->ping_timeout().interval().totalSeconds(), 0);
}

TEST_F(ConnectionITest, SetRunningFalseEndsABlockedWaitAsUserStopped) {
  auto connection = connect();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    connection->set_running(false);
  });
  EXPECT_EQ(connection->receive_text_frame(), "");
  stopper.join();
  EXPECT_EQ(connection->close_reason(), "User Stopped");
  connection.reset();
  auto closes = sim.wait_for("frame", match({{"direction", "in"}, {"op", "close"}}));
  ASSERT_TRUE(closes && closes->size() == 1);
  EXPECT_EQ(closes->getObject(0)->getValue<std::string>("close_reason"), "User Stopped");
}

TEST_F(ConnectionITest, ReconnectActionInCapitalsAndLaterConnect) {
  auto connection = connect();
  center->postNotification(new NewActionNotification("RECONNECT"));
  EXPECT_TRUE(connection->is_reconnect_requested());
  EXPECT_EQ(connection->close_reason(), "reconnect");
  center->postNotification(new NewActionNotification("connect"));
  EXPECT_FALSE(connection->is_reconnect_requested());
}

TEST_F(ConnectionITest, ReadFailuresMarkTheConnectionDropped) {
  auto connection = connect();
  sim.drop(true);
  try {
    EXPECT_EQ(connection->receive_text_frame(), "");
  } catch (const Poco::Exception&) {
  }
  EXPECT_TRUE(connection->is_dropped());
  EXPECT_FALSE(connection->is_connected());
  EXPECT_EQ(connection->close_reason(), "connection dropped");
}

TEST_F(ConnectionITest, AFailedSendMarksTheConnectionDropped) {
  auto connection = connect();
  sim.drop(true);
  ASSERT_TRUE(sim.wait_for_connection("closed", 10));
  // The first sends may still land in the socket's buffer; the reset comes back soon.
  bool failed = false;
  for (int i = 0; i < 50 && !failed; ++i) {
    try {
      connection->send_text_frame(R"({"command":"Ping"})", "");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } catch (const Poco::Exception&) {
      failed = true;
    }
  }
  ASSERT_TRUE(failed);
  EXPECT_TRUE(connection->is_dropped());
  EXPECT_FALSE(connection->is_connected());
}

TEST_F(ConnectionITest, OversizedMessageDropsInsteadOfCorruptingTheStream) {
  SessionOptions options;
  options.max_message_bytes = 4096;
  auto connection = connect(options);
  sim.send_fragmented(std::string(6000, 'x'), 3);
  try {
    EXPECT_EQ(connection->receive_text_frame(), "");
  } catch (const Poco::Exception&) {
  }
  EXPECT_TRUE(connection->is_dropped());
}

TEST_F(ConnectionITest, SendsTextFramesWhileAttachedToTheSplitter) {
  auto connection = connect();
  EXPECT_EQ(splitter->count(), 1) << "the server log channel is attached";
  connection->send_text_frame(R"({"command":"ScaleUpdate","weight":5})", "");
  auto frame = sim.wait_for_frame("ScaleUpdate", 10);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->getValue<std::string>("message"), R"({"command":"ScaleUpdate","weight":5})");
  connection.reset();
  EXPECT_EQ(splitter->count(), 0);
}

// A plain WebSocket server that writes raw bytes: the head of a text frame
// announcing 10 bytes and only 3 of them; the rest, and a whole frame after
// it, once the test lets it go on.
class StallingServer {
 public:
  StallingServer()
      : _socket(Poco::Net::SocketAddress("127.0.0.1", 0)),
        _server(new Factory(go_on), _socket, new Poco::Net::HTTPServerParams) {
    _server.start();
  }
  ~StallingServer() {
    go_on.set();
    _server.stopAll(true);
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(_socket.address().port()); }
  Poco::Event go_on;

 private:
  class Handler : public Poco::Net::HTTPRequestHandler {
   public:
    explicit Handler(Poco::Event& go_on) : _go_on(go_on) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override {
      Poco::Net::WebSocket ws(request, response);
      const int fd = ws.impl()->sockfd();
      const std::string head(
          "\x81\x0A"
          "hel",
          5);
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      _go_on.tryWait(30000);
      const std::string rest(
          "lo-worl"
          "\x81\x04"
          "next",
          13);
      ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

   private:
    Poco::Event& _go_on;
  };

  class Factory : public Poco::Net::HTTPRequestHandlerFactory {
   public:
    explicit Factory(Poco::Event& go_on) : _go_on(go_on) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest&) override {
      return new Handler(_go_on);
    }

   private:
    Poco::Event& _go_on;
  };

  Poco::Net::ServerSocket _socket;
  Poco::Net::HTTPServer _server;
};

class StalledFrameTest : public testing::SandboxTest {};

TEST_F(StalledFrameTest, ATimeOutInsideAFrameEndsTheLinkInsteadOfReadingOnOutOfStep) {
  SessionOptions options;
  options.receive_timeout_ms = 300;
  StallingServer server;
  auto center = std::make_shared<Poco::NotificationCenter>();
  Poco::AutoPtr<QRLSplitterChannel> splitter(new QRLSplitterChannel);
  Connection connection(open_websocket(server.url(), options), server.url(), center, splitter,
                        options);

  bool continued = false;
  std::string text;
  EXPECT_THROW(text = connection.get_frame(continued), Poco::TimeoutException);
  EXPECT_TRUE(connection.is_dropped());
  EXPECT_FALSE(connection.is_connected());
  server.go_on.set();
  // Nothing more is read from the stream once it is out of step.
  EXPECT_EQ(connection.get_frame(continued), "");
  EXPECT_EQ(connection.close_reason(), "connection dropped");
}

class TlsTrustTest : public testing::SandboxTest {};

TEST_F(TlsTrustTest, UnknownCaIsRefusedUntilConfigured) {
  KovaSim::Options options;
  options.unrelated_certificate = true;
  KovaSim sim(sandbox.path("certs"), options);
  app_config().setString("connection.ca_file", sim.ca_file());
  EXPECT_THROW(open_websocket(sim.ws_url()), Poco::Exception);
  app_config().setString("connection.ca_file", sandbox.path("certs/unrelated/ca.pem"));
  EXPECT_NO_THROW(open_websocket(sim.ws_url()));
}

// A certificate of a trusted CA is not enough: it must name the host of the
// URL, also when that host is a loopback address.
TEST_F(TlsTrustTest, ATrustedCertificateForAnotherHostIsRefusedOnWssAndHttps) {
  KovaSim::Options other_name;
  other_name.other_name_certificate = true;
  const struct {
    bool other_name;
    bool accepted;
  } cases[] = {{true, false}, {false, true}};
  for (const auto& c : cases) {
    KovaSim sim(sandbox.path("certs"), c.other_name ? other_name : KovaSim::Options());
    app_config().setString("connection.ca_file", sim.ca_file());
    for (const std::string host : {"127.0.0.1", "localhost"}) {
      const std::string wss = "wss://" + host + ":" + std::to_string(sim.https_port()) + "/ws";
      std::string failure;
      try {
        open_websocket(wss);
      } catch (const Poco::Exception& e) {
        failure = e.displayText();
      }
      EXPECT_EQ(failure.empty(), c.accepted) << wss << ": " << failure;

      const Poco::URI https("https://" + host + ":" + std::to_string(sim.https_port()) +
                            "/webpostage/home");
      failure.clear();
      try {
        client_session session = CreateClientSession(
            https, CreateSslContext(Poco::Net::Context::CLIENT_USE, verification_mode()));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, https.getPathAndQuery(),
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        SendRequest(session, request);
        Poco::Net::HTTPResponse response;
        std::string body;
        ReceiveResponse(session, response, body);
      } catch (const Poco::Exception& e) {
        failure = e.displayText();
      }
      EXPECT_EQ(failure.empty(), c.accepted) << https.toString() << ": " << failure;
    }
  }
}

}  // namespace
}  // namespace qrl
