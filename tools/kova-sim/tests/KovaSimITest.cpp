// kova-sim against plain POCO clients: the WebSocket side (handshake answer,
// recorded frames, scripted sends), the HTTPS endpoints and the control
// waits. Each test starts its own simulator; certificates are made once.

#include "KovaSim.h"

#include <Poco/Base64Encoder.h>
#include <Poco/File.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using Poco::Net::WebSocket;
using qrl::testing::KovaSim;
using Object = KovaSim::Object;

// Members in ascending byte order with no blanks and the fixed values Action "connect", RandomId
// "1" and ServerTimeStamp "", so the simulator records it without problems.
const char* const kConnect =
    R"({"KOVAInfo":{"Action":"connect","DeviceName":"host","NativeAppVersion":"1.0.0",)"
    R"("RandomId":"1","ServerTimeStamp":"","ServerUrl":"wss://127.0.0.1/ws","SessionId":"S"},)"
    R"("command":"ConnectNativeApp"})";

Object json(const std::string& text) {
  // Throws if the text does not parse, or if its top level is not an object.
  return Poco::JSON::Parser().parse(text).extract<Object>();
}

Poco::Net::Context::Ptr client_context(const std::string& ca_file) {
  // Trusts only the simulator's CA file, verifies strictly to depth 9 and loads no default CAs, so
  // the handshake succeeds only for a server certificate chained to that CA.
  return new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "", ca_file,
                                Poco::Net::Context::VERIFY_STRICT, 9, false,
                                "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
}

struct Frame {
  int flags;
  std::string payload;
  int opcode() const { return flags & WebSocket::FRAME_OP_BITMASK; }
  bool fin() const { return (flags & WebSocket::FRAME_FLAG_FIN) != 0; }
};

struct Answer {
  int status;
  std::string body;
};

class KovaSimTest : public ::testing::Test {
 protected:
  // tempName only picks a path; the first simulator is expected to create the certificates there.
  static void SetUpTestSuite() {
    Poco::Net::initializeSSL();
    cert_dir() = Poco::TemporaryFile::tempName();
  }
  static void TearDownTestSuite() {
    Poco::File(cert_dir()).remove(true);
    Poco::Net::uninitializeSSL();
  }
  // A function-local static, so the suite setup, the suite teardown and every fixture's sim
  // initializer see the same directory.
  static std::string& cert_dir() {
    static std::string dir;
    return dir;
  }

  // Opens a fresh HTTPS session per socket. The 10 s receive timeout turns a missing answer into a
  // TimeoutException instead of a hung test.
  std::unique_ptr<WebSocket> open_ws(const std::string& target = "/ws?KOVA_USER_ID=123456") {
    Poco::Net::HTTPSClientSession session("127.0.0.1", static_cast<Poco::UInt16>(sim.https_port()),
                                          client_context(sim.ca_file()));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTTPResponse response;
    auto ws = std::make_unique<WebSocket>(session, request, response);
    ws->setReceiveTimeout(Poco::Timespan(10, 0));
    return ws;
  }

  static Frame receive(WebSocket& ws) {
    Poco::Buffer<char> buffer(0);
    int flags = 0;
    ws.receiveFrame(buffer, flags);
    return {flags, std::string(buffer.begin(), buffer.size())};
  }

  // The frames of the next message (pings and pongs between its fragments
  // included), up to and including its final fragment; or a close frame.
  static std::vector<Frame> receive_message(WebSocket& ws) {
    // Keeps reading while the last frame is a ping, a pong or a fragment without FIN. A close
    // frame carries FIN, so it ends the loop. Fragments 1 (no FIN), 9, 0 (no FIN), 9, 0 (FIN) give
    // five frames.
    std::vector<Frame> frames;
    do {
      frames.push_back(receive(ws));
    } while (frames.back().opcode() == WebSocket::FRAME_OP_PING ||
             frames.back().opcode() == WebSocket::FRAME_OP_PONG || !frames.back().fin());
    return frames;
  }

  static void send_text(WebSocket& ws, const std::string& text) {
    // FRAME_TEXT includes FIN, so the whole text goes out as one final frame.
    ws.sendFrame(text.data(), static_cast<int>(text.size()), WebSocket::FRAME_TEXT);
  }

  Answer https(const std::string& method, const std::string& target,
               const std::vector<std::pair<std::string, std::string>>& fields = {},
               const std::string& body = "") {
    // Each request gets its own session and connection; the content length is always set, 0 for an
    // empty body.
    Poco::Net::HTTPSClientSession session("127.0.0.1", static_cast<Poco::UInt16>(sim.https_port()),
                                          client_context(sim.ca_file()));
    Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
    for (const auto& [name, value] : fields) request.set(name, value);
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    Answer answer{0, ""};
    Poco::StreamCopier::copyToString(session.receiveResponse(response), answer.body);
    answer.status = response.getStatus();
    return answer;
  }

  // A WebSocket that has passed the connect handshake.
  std::unique_ptr<WebSocket> connected() {
    auto ws = open_ws();
    send_text(*ws, kConnect);
    // Waits for the connect answer so later frames arrive after the handshake reply.
    receive_message(*ws);
    return ws;
  }

  // A member, so every test instance starts its own simulator with the shared certificate
  // directory.
  KovaSim sim{cert_dir()};
};

TEST_F(KovaSimTest, ConnectIsAnsweredWithTheConfiguredPingValues) {
  sim.configure(R"({"session_id":"S-1","ping_interval_seconds":30,"ping_multiplier":1.5})");
  auto ws = open_ws();
  send_text(*ws, kConnect);
  std::vector<Frame> answer = receive_message(*ws);
  ASSERT_EQ(answer.size(), 1u);
  // The answer's members come out in ascending name order and compact, with 1.5 kept as a number.
  EXPECT_EQ(answer[0].payload,
            R"({"KovaPingIntervalInSeconds":30,"KovaPingIntervalMultiplier":1.5,)"
            R"("command":"NativeAppConnected","session_id":"S-1"})");

  Object frame = sim.wait_for_frame("ConnectNativeApp");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->getValue<int>("opcode"), WebSocket::FRAME_OP_TEXT);
  EXPECT_EQ(frame->getArray("problems")->size(), 0u);
  Object opened = sim.wait_for_connection("open");
  ASSERT_TRUE(opened);
  // The query is recorded raw, without the path.
  EXPECT_EQ(opened->getValue<std::string>("query"), "KOVA_USER_ID=123456");
}

TEST_F(KovaSimTest, WireFaultsOfTheAgentAreRecordedAsProblems) {
  struct Case {
    std::string text;
    std::string problem;
  };
  // Each text should yield its problem: the blank after the first comma, weight placed before
  // session_id, weight given as text, a KOVAInfo holding only Action, errorCode 26 whose hex
  // should be "0000001A", and an array instead of an object.
  const std::vector<Case> cases = {
      {R"({"command":"ScaleUpdate", "session_id":"S","weight":3})", "blank outside strings"},
      {R"({"weight":3,"session_id":"S","command":"ScaleUpdate"})", "after \"weight\""},
      {R"({"command":"ScaleUpdate","session_id":"S","weight":"3"})", "wrong type of weight"},
      {R"({"KOVAInfo":{"Action":"connect"},"command":"ConnectNativeApp"})",
       "missing KOVAInfo.SessionId"},
      {R"({"NativeAppVersion":"1","command":"ResponseFromNativeApp","payload":{"errorCode":26,)"
       R"("errorCodeHex":"1a","message":"m","success":false}})",
       "errorCodeHex is not \"0000001A\""},
      {"[1,2]", "not a JSON object"},
  };
  auto ws = connected();
  for (const auto& c : cases) {
    // Only records after this point count, so frames from earlier cases cannot match.
    long long since = sim.last_seq();
    send_text(*ws, c.text);
    Object match = new Poco::JSON::Object;
    match->set("message", c.text);
    // Waits up to 10 s for one frame record newer than since whose message equals the sent text.
    auto found = sim.wait_for("frame", match, 1, 10, since);
    ASSERT_EQ(found->size(), 1u) << c.text;
    std::string problems;
    for (const auto& problem : *found->getObject(0)->getArray("problems"))
      problems += problem.convert<std::string>() + "; ";
    // A substring search, since the problems are joined with "; ".
    EXPECT_NE(problems.find(c.problem), std::string::npos) << c.text << " gave " << problems;
  }
}

TEST_F(KovaSimTest, ConnectMessagesCanBeLeftUnanswered) {
  // With 1, the first connect message is recorded but not answered, and the second is answered.
  sim.configure(R"({"ignore_connects":1})");
  auto ws = open_ws();
  send_text(*ws, kConnect);
  ASSERT_TRUE(sim.wait_for_frame("ConnectNativeApp"));
  // 300 ms of silence shows the first connect was left unanswered; the longer timeout is restored
  // before the second one.
  ws->setReceiveTimeout(Poco::Timespan(0, 300 * 1000));
  EXPECT_THROW(receive(*ws), Poco::TimeoutException);
  ws->setReceiveTimeout(Poco::Timespan(10, 0));
  send_text(*ws, kConnect);
  EXPECT_NE(receive(*ws).payload.find("NativeAppConnected"), std::string::npos);
}

TEST_F(KovaSimTest, FragmentedMessageCarriesAPingBetweenItsFragments) {
  auto ws = connected();
  const std::string text = R"({"command":"RequestForNativeApp","payload":{"request":"x"}})";
  // Asks for the text in 3 fragments with a ping between each pair; the returned id identifies the
  // queued action.
  long long id = sim.send_fragmented(text, 3, true);
  std::vector<Frame> frames = receive_message(*ws);
  ASSERT_EQ(frames.size(), 5u);
  std::vector<int> opcodes;
  std::string assembled;
  for (const auto& frame : frames) {
    opcodes.push_back(frame.opcode());
    // Opcodes 0 (continuation) and 1 (text) carry message data; the pings are left out of the
    // reassembled text.
    if (frame.opcode() <= WebSocket::FRAME_OP_TEXT) assembled += frame.payload;
  }
  EXPECT_EQ(opcodes, (std::vector<int>{1, 9, 0, 9, 0}));
  EXPECT_FALSE(frames[0].fin());
  EXPECT_TRUE(frames[4].fin());
  EXPECT_EQ(assembled, text);
  Object done = sim.wait_for_action(id);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->getValue<std::string>("status"), "done");
}

TEST_F(KovaSimTest, ScriptedSendsReachTheClient) {
  struct Case {
    std::string action;
    int opcode;
    std::size_t frames;
    std::string contains;
  };
  // frame_size 4 over 10 bytes gives 3 frames (4, 4, 2). count 2 appends two NUL bytes to the
  // 15-byte text, hence 17. The close case has opcode 8 and its reason in the payload.
  const std::vector<Case> cases = {
      {R"({"type":"session_expired"})", 1, 1, R"({"command":"SessionExpired"})"},
      {R"({"type":"error","error_code":"42","description":"bad"})", 1, 1,
       R"({"command":"Error","description":"bad","error_code":"42"})"},
      {R"({"type":"request","payload":{"request":"printerCount","request_id":"7"}})", 1, 1,
       R"("payload":{"request":"printerCount","request_id":"7"})"},
      {R"({"type":"send","text":"0123456789","frame_size":4})", 1, 3, "0123456789"},
      {R"({"type":"nul_trailing","text":"{\"command\":\"x\"}","count":2})", 1, 1,
       std::string("{\"command\":\"x\"}\0\0", 17)},
      {R"({"type":"large","size":102400})", 1, 1, "padding"},
      {R"({"type":"close","code":4001,"reason":"bye"})", 8, 1, "bye"},
  };
  auto ws = connected();
  for (const auto& c : cases) {
    sim.enqueue(json(c.action));
    std::vector<Frame> frames = receive_message(*ws);
    std::string all;
    for (const auto& frame : frames) all += frame.payload;
    EXPECT_EQ(frames.size(), c.frames) << c.action;
    EXPECT_EQ(frames[0].opcode(), c.opcode) << c.action;
    EXPECT_NE(all.find(c.contains), std::string::npos) << c.action;
    // Only the large case checks the exact total size across all of its frames.
    if (c.action.find("large") != std::string::npos) {
      EXPECT_EQ(all.size(), 102400u);
    }
  }
}

TEST_F(KovaSimTest, ClientFramesAreRecordedAndPingsAnswered) {
  // The incoming frames are the connect message, the ping, the two fragments and the close, which
  // makes five, indexed 0 to 4.
  auto ws = connected();
  ws->sendFrame("abc", 3, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_PING);
  Frame pong = receive(*ws);
  EXPECT_EQ(pong.opcode(), WebSocket::FRAME_OP_PONG);
  EXPECT_EQ(pong.payload, "abc");
  ws->sendFrame("ab", 2, WebSocket::FRAME_OP_TEXT);
  ws->sendFrame("cd", 2, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_CONT);
  // Sends a close frame with code 1000 and reason "disconnect".
  ws->shutdown(1000, "disconnect");

  Object match = new Poco::JSON::Object;
  match->set("direction", "in");
  auto frames = sim.wait_for("frame", match, 5);
  ASSERT_EQ(frames->size(), 5u);
  EXPECT_EQ(frames->getObject(1)->getValue<std::string>("op"), "ping");
  EXPECT_EQ(frames->getObject(2)->getValue<bool>("fin"), false);
  EXPECT_EQ(frames->getObject(3)->getValue<std::string>("message"), "abcd");
  EXPECT_EQ(frames->getObject(3)->getValue<int>("fragments"), 2);
  EXPECT_EQ(frames->getObject(4)->getValue<int>("close_code"), 1000);
  EXPECT_EQ(frames->getObject(4)->getValue<std::string>("close_reason"), "disconnect");
  EXPECT_TRUE(sim.wait_for_connection("closed"));
}

TEST_F(KovaSimTest, DropEndsTheConnectionWithoutACloseFrame) {
  auto ws = connected();
  // Queued as an action, so the closed record's reason is expected to name the dropping action.
  sim.drop(true);
  try {
    Frame frame = receive(*ws);
    // An empty read with no flags is the TCP close without a close frame.
    EXPECT_EQ(frame.flags, 0);
    EXPECT_TRUE(frame.payload.empty());
  } catch (const Poco::Exception&) {
    // A reset may surface as an exception instead of an empty read.
  }
  Object closed = sim.wait_for_connection("closed");
  ASSERT_TRUE(closed);
  EXPECT_NE(closed->getValue<std::string>("reason").find("dropped"), std::string::npos);
}

std::string basic(const std::string& user, const std::string& password) {
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  encoder << user << ":" << password;
  encoder.close();
  // encoder.close() flushes the final group and its padding into out before the text is read.
  return "Basic " + out.str();
}

TEST_F(KovaSimTest, AuthorizeAnswersPerAccountAndRecordsTheFields) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Fields fields;
    int login_error_code;
    std::string outcome;
  };
  // Each case pairs the Login_ErrorCode the simulator answers with the outcome it records; the
  // first header of each case is checked verbatim in the record afterwards.
  const std::vector<Case> cases = {
      {{{"Authorization", basic("demo", "demo-password")}, {"IsCredentials", "True"}},
       6,
       "accepted"},
      {{{"Authorization", basic("demo", "wrong")}, {"IsCredentials", "True"}}, 1, "bad_password"},
      {{{"Authorization", basic("nobody", "x")}, {"IsCredentials", "True"}}, 0, "unknown_user"},
      {{{"PeltaAuthToken", "ZGJulu64sbMgn8Emgw=="}, {"IsCredentials", "True"}}, 6, "accepted"},
      {{{"DeviceToken", "Basic x"}, {"ConversationToken", "Basic y"}}, 3, "bad_token"},
  };
  for (const auto& c : cases) {
    Answer answer = https("GET", "/api/device/authorize", c.fields);
    ASSERT_EQ(answer.status, 200);
    Object body = json(answer.body);
    EXPECT_EQ(body->getValue<int>("Login_ErrorCode"), c.login_error_code) << answer.body;
    for (const char* name : {"Device_Token", "Conv_Token", "Cust_ID", "BannerText",
                             "SecurityPolicyId", "PeltaAuthStr"})
      EXPECT_TRUE(body->has(name)) << name;
    // Starting one before the latest sequence number lets a record that is already stored satisfy
    // the wait.
    Object record = sim.wait_for_request("authorize", 10, sim.last_seq() - 1);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getValue<std::string>("auth_outcome"), c.outcome);
    EXPECT_EQ(record->getObject("headers")->getValue<std::string>(c.fields[0].first),
              c.fields[0].second);
  }
}

TEST_F(KovaSimTest, StoredTokensSignInUntilTheDeviceGoesOffline) {
  // The tokens from a password sign-in are reused as stored tokens with IsCredentials "False".
  Object first = json(
      https("GET", "/api/device/authorize", {{"Authorization", basic("demo", "demo-password")}})
          .body);
  std::string device = first->getValue<std::string>("Device_Token");
  std::vector<std::pair<std::string, std::string>> stored = {
      {"DeviceToken", "Basic " + device},
      {"ConversationToken", "Basic " + first->getValue<std::string>("Conv_Token")},
      {"IsCredentials", "False"}};
  EXPECT_EQ(
      json(https("GET", "/api/device/authorize", stored).body)->getValue<int>("Login_ErrorCode"),
      6);

  // Only the known device token goes offline (204); after that the same stored tokens are refused.
  EXPECT_EQ(https("DELETE", "/api/device/offline/" + device, stored).status, 204);
  EXPECT_EQ(https("DELETE", "/api/device/offline/unknown", stored).status, 404);
  EXPECT_EQ(
      json(https("GET", "/api/device/authorize", stored).body)->getValue<int>("Login_ErrorCode"),
      3);
  Object offline = sim.wait_for_request("go_offline");
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->getValue<std::string>("device_token"), device);
}

TEST_F(KovaSimTest, CannedRepliesReplaceTheEndpointsOwnAnswer) {
  // times 1: the first request gets the canned text, and the entry is then removed, so the second
  // gets the endpoint's own answer.
  sim.set_response("authorize", 200, "not json", "text/plain", 1);
  Answer canned =
      https("GET", "/api/device/authorize", {{"Authorization", basic("demo", "demo-password")}});
  EXPECT_EQ(canned.status, 200);
  EXPECT_EQ(canned.body, "not json");
  Answer own =
      https("GET", "/api/device/authorize", {{"Authorization", basic("demo", "demo-password")}});
  EXPECT_NE(own.body.find("Device_Token"), std::string::npos);

  sim.set_status("postback", 500);
  EXPECT_EQ(https("POST", "/postback/job?id=1").status, 500);
  Object postback = sim.wait_for_request("postback");
  ASSERT_TRUE(postback);
  // The recorded query excludes the path after /postback.
  EXPECT_EQ(postback->getValue<std::string>("query"), "id=1");
}

TEST_F(KovaSimTest, LogPostsAreRecordedWithTheirFormFieldsDecoded) {
  const std::string body =
      "error_number=1005&error_description=os%3Dlinux+Unable+to+connect+%26+retry+%2B1+-+"
      "DeviceName%3DB%c3%BCro+100%+sure+%zz&error_cookie=C&log_level=0&log_count=57";
  EXPECT_EQ(https("POST", "/api/log", {{"Content-Type", "application/x-www-form-urlencoded"}}, body)
                .status,
            200);
  Object record = sim.wait_for_request("log");
  ASSERT_TRUE(record);
  // The raw body is recorded unchanged next to the decoded form fields.
  EXPECT_EQ(record->getValue<std::string>("body"), body);
  Object form = record->getObject("form");
  EXPECT_EQ(form->size(), 5u);
  EXPECT_EQ(form->getValue<std::string>("error_number"), "1005");
  // "+" is a blank, %XX a byte in either case, a "%" without two hex digits itself.
  EXPECT_EQ(form->getValue<std::string>("error_description"),
            "os=linux Unable to connect & retry +1 - DeviceName=B\xC3\xBCro 100% sure %zz");
  EXPECT_EQ(form->getValue<std::string>("log_count"), "57");
}

TEST_F(KovaSimTest, PostbacksAreServedInPlainHttpOnTheControlPort) {
  // The control server also serves /postback over plain HTTP, and /info reports that URL.
  EXPECT_EQ(sim.call("GET", "/info")->getValue<std::string>("postback_http_url"),
            sim.control_url() + "/postback");
  Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(sim.control_port()));
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/postback/done?job=2",
                                 Poco::Net::HTTPMessage::HTTP_1_1);
  request.setContentType("text/plain");
  // The length matches the 8-byte body sent next.
  request.setContentLength(8);
  session.sendRequest(request) << "Ym9keQ==";
  Poco::Net::HTTPResponse response;
  std::string answer;
  Poco::StreamCopier::copyToString(session.receiveResponse(response), answer);
  EXPECT_EQ(response.getStatus(), 200);
  EXPECT_EQ(answer, "OK");
  Object postback = sim.wait_for_request("postback");
  ASSERT_TRUE(postback);
  EXPECT_EQ(postback->getValue<std::string>("server"), "control");
  EXPECT_EQ(postback->getValue<std::string>("method"), "POST");
  EXPECT_EQ(postback->getValue<std::string>("query"), "job=2");
  EXPECT_EQ(postback->getValue<std::string>("body"), "Ym9keQ==");
  EXPECT_TRUE(sim.call("GET", "/health")->getValue<bool>("ok")) << "the control API stays";
}

TEST_F(KovaSimTest, DownloadsAndTheWebPostageAddressAreServed) {
  // Built with an explicit length so the embedded NUL and the byte after it are kept, which makes
  // the download a check that binary content comes back byte for byte.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\1", 10);
  std::string url = sim.add_download("label.png", bytes, "image/png");
  EXPECT_EQ(url, sim.https_url() + "/download/label.png");
  EXPECT_EQ(https("GET", "/download/label.png").body, bytes);
  EXPECT_EQ(https("GET", "/download/missing.png").status, 404);

  // The address is returned only with a PeltaAuthToken header; without one the answer is 401.
  Answer address = https("GET", "/api/webpostage", {{"PeltaAuthToken", "demo-pelta-auth"}});
  EXPECT_EQ(address.status, 200);
  EXPECT_EQ(json(address.body)->getValue<std::string>("WebPostageUrl"), sim.url("webpostage"));
  EXPECT_EQ(https("GET", "/api/webpostage").status, 401);
}

TEST_F(KovaSimTest, WaitsEndWhenTheRecordArrivesOrTheTimeRunsOut) {
  long long since = sim.last_seq();
  // Nothing is posted yet, so a 0.2 s wait ends with no record.
  EXPECT_FALSE(sim.wait_for_request("log", 0.2, since));
  // The post runs on another thread while the main thread is already waiting for it.
  std::thread poster([this]() { https("POST", "/api/log", {}, "error_number=1"); });
  Object record = sim.wait_for_request("log", 10, since);
  poster.join();
  ASSERT_TRUE(record);
  EXPECT_GT(record->getValue<long long>("seq"), since);
}

// Runs outside the fixture, so it sets up SSL and its own certificate directory itself.
TEST(KovaSimCertificates, AServerCertificateFromAnUnrelatedCaIsRefused) {
  Poco::Net::initializeSSL();
  std::string dir = Poco::TemporaryFile::tempName();
  {
    // The inner scope destroys the simulator before its directory is removed.
    KovaSim sim(dir, KovaSim::Options{true, "", false});
    Poco::Net::HTTPSClientSession session("127.0.0.1", static_cast<Poco::UInt16>(sim.https_port()),
                                          client_context(sim.ca_file()));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/api/webpostage",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    // Strict verification against ca_file is expected to reject the server's certificate during
    // the TLS handshake.
    EXPECT_THROW(session.sendRequest(request), Poco::Net::SSLException);
  }
  Poco::File(dir).remove(true);
  Poco::Net::uninitializeSSL();
}

}  // namespace
