// The device authorizer's answers: the input is the body of a 200 answer to
// the sign-in, served by a plain HTTP server on loopback. A sign-in that
// succeeds must leave tokens that the next start reads back.

#include "FuzzSupport.h"
#include "base/AppConfig.h"
#include "signin/DeviceAuthorizer.h"

#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// Answers every request on its connection with 200 and the current body.
class AnswerServer {
 public:
  AnswerServer() : _socket(Poco::Net::SocketAddress("127.0.0.1", 0)) {
    std::thread([this] { serve(); }).detach();  // lives as long as the process
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(_socket.address().port()) + "/authorize";
  }
  void set_body(std::string body) {
    std::lock_guard<std::mutex> lock(_mutex);
    _body = std::move(body);
  }

 private:
  void serve() {
    for (;;) {
      try {
        Poco::Net::StreamSocket client = _socket.acceptConnection();
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const int n = client.receiveBytes(buffer, sizeof buffer);
          if (n <= 0) break;
          request.append(buffer, size_t(n));
        }
        std::string body;
        {
          std::lock_guard<std::mutex> lock(_mutex);
          body = _body;
        }
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
            "Connection: close\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        client.sendBytes(answer.data(), int(answer.size()));
        client.shutdownSend();
      } catch (const Poco::Exception&) {
      }
    }
  }

  Poco::Net::ServerSocket _socket;
  std::mutex _mutex;
  std::string _body;
};

AnswerServer* g_server = nullptr;
qrl::SignInOptions g_addresses;

}  // namespace

void qrl::fuzz::prepare() {
  g_server = new AnswerServer;
  g_addresses.authorize_url = g_server->url();
  qrl::app_config().setInt("connection.http_timeout_seconds", 10);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_server->set_body(std::string(reinterpret_cast<const char*>(data), size));
  std::string device, conversation;
  {
    qrl::DeviceAuthorizer authorizer(g_addresses);
    // Each input starts from a computer that never signed in.
    std::remove((authorizer.settings_folder() + "/" + qrl::KOVAV3Data::file_name).c_str());
    authorizer.forgetSession();
    qrl::AuthInfo info;
    if (!authorizer.authorizeDevice("user", "password", info)) {
      if (info.Login_ErrorCode != 9) qrl::fuzz::fail("failed sign-in without error code 9");
      return 0;
    }
    device = authorizer.device_token();
    conversation = authorizer.conversation_token();
  }
  qrl::DeviceAuthorizer next_start(g_addresses);
  if (next_start.device_token() != device || next_start.conversation_token() != conversation) {
    qrl::fuzz::fail("the tokens of a sign-in do not survive a restart");
  }
  return 0;
}
