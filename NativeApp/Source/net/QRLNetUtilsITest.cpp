// HTTP utilities and the server log channel against kova-sim.

#include "net/QRLNetUtils.h"

#include "KovaSim.h"
#include "TestEnvironment.h"
#include "base/AppConfig.h"
#include "logging/NativeAppLogging.h"
#include "logging/QRLSplitterChannel.h"
#include "net/QRLServerChannel.h"
#include "settings/LocalStorage.h"

#include <Poco/AsyncChannel.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPSClientSession.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <thread>

namespace qrl {
namespace {

using testing::KovaSim;

// Each test gets a sandbox and a running KovaSim whose certificates are kept in the sandbox's
// "certs" folder. "connection.ca_file" names the simulator's CA, so TLS sessions to it verify.
// Tests that want the system CAs alone clear the setting.
class QRLNetUtilsITest : public testing::SandboxTest {
 protected:
  QRLNetUtilsITest() : sim(sandbox.path("certs")) {
    app_config().setString("connection.ca_file", sim.ca_file());
  }
  KovaSim sim;
};

// Contexts are compared by pointer: equal means the cached one came back, unequal means a new one
// was built.
TEST_F(QRLNetUtilsITest, OneTlsContextPerUsageAndModeUntilTheCaFileChanges) {
  using Poco::Net::Context;
  const Context::Ptr first = CreateSslContext(Context::CLIENT_USE, Context::VERIFY_RELAXED);
  EXPECT_EQ(first, CreateSslContext(Context::CLIENT_USE, Context::VERIFY_RELAXED));
  // A different usage is a different cache entry, even with the same mode and CA file.
  EXPECT_NE(first, CreateSslContext(Context::TLSV1_2_CLIENT_USE, Context::VERIFY_RELAXED));
  // The mode is part of the key as asked for. VERIFY_NONE differs from VERIFY_RELAXED here,
  // although RELAXED is later applied as STRICT.
  EXPECT_NE(first, CreateSslContext(Context::CLIENT_USE, Context::VERIFY_NONE));

  // Another file, then the same file with other content: read afresh.
  const std::string other = sandbox.path("other-ca.pem");
  // The copy has the same content at a new path. A context is still built afresh, so the path
  // alone changes the key.
  const std::string pem = testing::read_file(sim.ca_file());
  testing::write_file(other, pem);
  app_config().setString("connection.ca_file", other);
  const Context::Ptr second = CreateSslContext(Context::CLIENT_USE, Context::VERIFY_RELAXED);
  EXPECT_NE(first, second);
  // The same path with doubled content must give a new context as well. The file is checked for
  // changes, not only named.
  testing::write_file(other, pem + pem);
  const Context::Ptr third = CreateSslContext(Context::CLIENT_USE, Context::VERIFY_RELAXED);
  EXPECT_NE(second, third);
  // With the file left as it is, the third context is reused.
  EXPECT_EQ(third, CreateSslContext(Context::CLIENT_USE, Context::VERIFY_RELAXED));
}

// Sets an environment variable for the life of the object.
class ScopedVariable {
 public:
  // The old value is saved so the destructor can put it back. An empty value unsets the variable
  // instead of setting it empty. Only the name pointer is kept, so it must outlive the object; the
  // literals used here do.
  ScopedVariable(const char* name, const std::string& value) : _name(name) {
    const char* before = std::getenv(name);
    _had = before != nullptr;
    if (_had) _before = before;
    if (value.empty())
      unsetenv(name);
    else
      setenv(name, value.c_str(), 1);
  }
  // Restores the variable as it was before: the old value, or absent.
  ~ScopedVariable() {
    if (_had)
      setenv(_name, _before.c_str(), 1);
    else
      unsetenv(_name);
  }

 private:
  const char* _name;
  bool _had = false;
  std::string _before;
};

// The system's CAs come from OpenSSL's hashed folder, each read as a chain
// needs it: a context holds none parsed. A folder without hash names leaves
// the bundle to be read whole, as before.
TEST_F(QRLNetUtilsITest, SystemCasAreReadFromTheirHashedFolderOnlyAsChainsNeedThem) {
  using Poco::Net::Context;
  // With no CA file set, only the system CAs found through SSL_CERT_DIR and SSL_CERT_FILE can
  // verify the simulator. The blocks below put its CA there.
  app_config().setString("connection.ca_file", "");
  sim.add_download("a.bin", "x");
  const std::string pem = testing::read_file(sim.ca_file());
  // The first certificate of the PEM is parsed only to compute its subject-name hash. It is freed
  // at once.
  BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(ca, nullptr);
  // 8 hex digits plus ".0" plus the terminator is 11 bytes, within 16. "<hash>.0" is the name
  // OpenSSL's hashed-folder lookup expects.
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08lx.0", X509_subject_name_hash(ca));
  X509_free(ca);
  const std::string hashed = sandbox.path("hashed-cas"), plain = sandbox.path("plain-cas");
  Poco::File(hashed).createDirectories();
  Poco::File(plain).createDirectories();
  testing::write_file(hashed + "/" + hash, pem);
  testing::write_file(plain + "/kova-sim-ca.pem", pem);
  // Counts the objects already loaded into the context's X509 store. 0 means no CA was parsed when
  // the context was built.
  const auto parsed_cas = [](const Context::Ptr& context) {
    return sk_X509_OBJECT_num(
        X509_STORE_get0_objects(SSL_CTX_get_cert_store(context->sslContext())));
  };
  const auto download = [&](const std::string& to) {
    return DownloadFile(sim.https_url() + "/download/a.bin", sandbox.path(to), 0);
  };
  {
    // Only the hashed folder is offered, and the empty value unsets SSL_CERT_FILE. The download
    // can succeed only if the CA is looked up in the folder during the handshake.
    ScopedVariable folder("SSL_CERT_DIR", hashed), bundle("SSL_CERT_FILE", "");
    EXPECT_EQ(parsed_cas(CreateSslContext(Context::CLIENT_USE, Context::VERIFY_STRICT)), 0);
    EXPECT_TRUE(download("through-the-folder.bin"));
  }
  // This case runs only where OpenSSL's default bundle exists on this machine.
  if (Poco::File(X509_get_default_cert_file()).exists()) {
    // Naming OpenSSL's own bundle changes nothing.
    ScopedVariable folder("SSL_CERT_DIR", hashed),
        bundle("SSL_CERT_FILE", X509_get_default_cert_file());
    EXPECT_EQ(parsed_cas(CreateSslContext(Context::CLIENT_USE, Context::VERIFY_STRICT)), 0);
  }
  {
    // The folder's file lacks a hash name, so lookup by hash cannot find it. The sim's CA as the
    // bundle is read whole: exactly one object in the store.
    ScopedVariable folder("SSL_CERT_DIR", plain), bundle("SSL_CERT_FILE", sim.ca_file());
    EXPECT_EQ(parsed_cas(CreateSslContext(Context::CLIENT_USE, Context::VERIFY_STRICT)), 1);
    EXPECT_TRUE(download("through-the-bundle.bin"));
  }
}

// Every usage and verification mode combination is checked: 2 usages times 3 modes.
TEST(TlsContexts, TlsOneTwoAtLeastAndOnlyForwardSecretCiphers) {
  using Poco::Net::Context;
  for (Context::Usage usage : {Context::CLIENT_USE, Context::TLSV1_2_CLIENT_USE}) {
    for (Context::VerificationMode mode :
         {Context::VERIFY_NONE, Context::VERIFY_RELAXED, Context::VERIFY_STRICT}) {
      const Context::Ptr context = CreateSslContext(usage, mode);
      SSL_CTX* ctx = context->sslContext();
      EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION) << usage << " " << mode;
      // VERIFY_NONE is kept as asked. RELAXED and STRICT both come back as STRICT, which is what
      // checks the host name.
      if (mode != Context::VERIFY_NONE) {
        EXPECT_EQ(context->verificationMode(), Context::VERIFY_STRICT) << "host name checked";
      }
      STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx);
      // A non-empty list is required first. Otherwise the loop below would pass without checking
      // anything.
      ASSERT_GT(sk_SSL_CIPHER_num(ciphers), 0);
      for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
        const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
        const std::string name = SSL_CIPHER_get_name(cipher);
        // Static RSA key exchange gives no forward secrecy, and NID_auth_null marks anonymous
        // ciphers without peer authentication.
        EXPECT_NE(SSL_CIPHER_get_kx_nid(cipher), NID_kx_rsa) << name << ": static RSA";
        EXPECT_NE(SSL_CIPHER_get_auth_nid(cipher), NID_auth_null) << name << ": anonymous";
      }
    }
  }
}

// Routes the application logger to a server log channel at `url`, queued as
// the connection queues it, while it lives; with `keep_old_channel` the
// channel it had (a CapturedLog's) gets the records too, as the log file
// would. The channel posts records up to channel_level.
class LoggingToServer {
 public:
  // Members are built in declaration order: _splitter first, then the queue holding at most
  // max_waiting records. The logger's channel and level are captured before the body replaces
  // them.
  LoggingToServer(const std::string& url, size_t max_waiting, int level,
                  bool keep_old_channel = false, int channel_level = Poco::Message::PRIO_ERROR)
      : _queued(queued_server_channel(new QRLServerChannel(url, channel_level), max_waiting)),
        _old_channel(app_logger().getChannel()),
        _old_level(app_logger().getLevel()) {
    // The old channel is added ahead of the queued one, so a CapturedLog sees each record as well
    // as the server channel.
    if (keep_old_channel) _splitter->addChannel(_old_channel);
    _splitter->addChannel(_queued);
    app_logger().setChannel(_splitter);
    app_logger().setLevel(level);
  }
  // The logger is restored first, so no new record reaches the splitter. Only then is the queue
  // detached and closed. Tests rely on the posts being done once this object is gone.
  ~LoggingToServer() {
    app_logger().setChannel(_old_channel);
    app_logger().setLevel(_old_level);
    _splitter->removeChannel(_queued);
    _queued->close();
  }

 private:
  Poco::AutoPtr<QRLSplitterChannel> _splitter{new QRLSplitterChannel};
  Poco::AutoPtr<Poco::AsyncChannel> _queued;
  Poco::Channel::Ptr _old_channel;
  int _old_level;
};

// "conversationtoken" in lower case must still be masked, so secret names are matched regardless
// of letter case. "Basic" is kept while its value is hidden.
TEST(MaskedHeaders, SecretsNeverInClear) {
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/a");
  request.set("Authorization", "Basic dXNlcjpwYXNz");
  request.set("DeviceToken", "secret-device");
  request.set("conversationtoken", "secret-conversation");
  request.set("PeltaAuthToken", "secret-pelta");
  request.set("Accept", "text/plain");
  const std::string text = masked_header_text(request, "GET /a HTTP/1.1");
  EXPECT_NE(text.find("Authorization: Basic ***\r\n"), std::string::npos);
  EXPECT_NE(text.find("DeviceToken: ***\r\n"), std::string::npos);
  EXPECT_NE(text.find("conversationtoken: ***\r\n"), std::string::npos);
  EXPECT_NE(text.find("PeltaAuthToken: ***\r\n"), std::string::npos);
  EXPECT_NE(text.find("Accept: text/plain\r\n"), std::string::npos);
  // Neither the plain secrets nor the encoded credentials may appear anywhere in the text.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find("dXNlcjpwYXNz"), std::string::npos);
}

// Scheme matching ignores letter case ("HTTPS", "Http"). An unknown scheme gives an empty handle,
// not an exception.
TEST(ClientSessions, SchemesAndPorts) {
  auto context = CreateSslContext(Poco::Net::Context::CLIENT_USE, verification_mode());
  const struct {
    const char* scheme;
    bool made;
    bool secure;
  } cases[] = {{"HTTPS", true, true},
               {"wss", true, true},
               {"Http", true, false},
               {"ws", true, false},
               {"ftp", false, false}};
  for (const auto& c : cases) {
    // Port 0 is given for every scheme and must come back as 80, even for the TLS ones.
    client_session session = CreateClientSession(c.scheme, "127.0.0.1", 0, context);
    ASSERT_EQ(static_cast<bool>(session), c.made) << c.scheme;
    if (!session) continue;
    EXPECT_EQ(session->getPort(), 80) << c.scheme;
    EXPECT_EQ(dynamic_cast<Poco::Net::HTTPSClientSession*>(session.get()) != nullptr, c.secure);
    // 30 s is the default of http_timeout when "connection.http_timeout_seconds" is unset in this
    // test.
    EXPECT_EQ(session->getTimeout().totalSeconds(), 30);
  }
  Poco::Net::HTTPRequest request;
  // An empty handle is refused before any network use.
  EXPECT_THROW(SendRequest(client_session(), request), Poco::NullPointerException);
}

TEST_F(QRLNetUtilsITest, DownloadFileFlagsAndLiteralArguments) {
  sim.add_download("label.png", "PNGDATA");
  const std::string url = sim.https_url() + "/download/label.png";
  const std::string target = sandbox.path("dl/sub/label.png");
  // The folder "dl/sub" does not exist yet, so without download_create_folder nothing is written.
  EXPECT_FALSE(DownloadFile(url, target, 0)) << "missing folder without flag 4";
  EXPECT_TRUE(DownloadFile(url, target, download_overwrite | download_create_folder));
  EXPECT_EQ(testing::read_file(target), "PNGDATA");

  // An existing file without download_overwrite makes the download fail and leaves the old
  // content.
  testing::write_file(target, "old");
  EXPECT_FALSE(DownloadFile(url, target, 0));
  EXPECT_EQ(testing::read_file(target), "old");
  EXPECT_TRUE(DownloadFile(url, target, download_overwrite));
  EXPECT_EQ(testing::read_file(target), "PNGDATA");

  // Neither the URL nor the path ever meets a shell.
  const std::string marker = sandbox.path("injected");
  // The query and the path carry quotes, semicolons and a touch command. If either reached a
  // shell, the marker file would appear.
  const std::string odd_url = url + "?x=%22;touch%20" + marker + ";\"&y=1";
  const std::string odd_path = sandbox.path("dl/we\"ird;touch " + marker + ";.png");
  EXPECT_TRUE(DownloadFile(odd_url, odd_path, download_create_folder));
  EXPECT_EQ(testing::read_file(odd_path), "PNGDATA");
  EXPECT_FALSE(Poco::File(marker).exists());
  // A missing file on the server gives false, not an exception.
  EXPECT_FALSE(DownloadFile(sim.https_url() + "/download/missing.png", sandbox.path("m.png"), 0));

  // Brackets and braces are part of the URL, not a list of URLs to fetch.
  const long long since = sim.last_seq();
  // Exactly one request must arrive, with the brackets and braces in its query unchanged.
  EXPECT_TRUE(DownloadFile(url + "?n=[1-2]&m={a,b}", sandbox.path("g.png"), 0));
  auto fetched = sim.requests("download", since);
  ASSERT_EQ(fetched->size(), 1u);
  EXPECT_EQ(fetched->getObject(0)->getValue<std::string>("query"), "n=[1-2]&m={a,b}");
}

// Without the configured CA file, the simulator's CA is unknown. Verification fails, and
// DownloadFile reports false.
TEST_F(QRLNetUtilsITest, DownloadRefusesAnUnknownCa) {
  app_config().setString("connection.ca_file", "");
  sim.add_download("a.bin", "x");
  EXPECT_FALSE(DownloadFile(sim.https_url() + "/download/a.bin", sandbox.path("a.bin"), 0));
}

TEST_F(QRLNetUtilsITest, WebPostageAddressLookup) {
  const std::string address = sim.url("get_webpostage_url");
  // The address is taken from the WebPostageUrl member of the JSON answer.
  sim.set_response("webpostage", 200, R"({"WebPostageUrl":"https://postage.example/home"})",
                   "application/json");
  EXPECT_EQ(GetWebBrowserUrlFromKOVA(address, "tok"), "https://postage.example/home");
  auto request = sim.wait_for_request("webpostage");
  ASSERT_TRUE(request);
  // The token is sent in the PeltaAuthToken header, not in the URL.
  EXPECT_NE(request->getObject("headers")->getValue<std::string>("PeltaAuthToken"), "");

  // An answer lacking WebPostageUrl is logged as an exception and gives an empty result.
  testing::CapturedLog log;
  sim.set_response("webpostage", 200, "{}", "application/json");
  EXPECT_EQ(GetWebBrowserUrlFromKOVA(address, ""), "");
  EXPECT_TRUE(log.contains("Exception in GetWebBrowserUrlFromKOVA: "));
  log.clear();
  // A 500 status also gives an empty result, but without the exception log: the status is handled
  // on its own path.
  sim.set_status("webpostage", 500);
  EXPECT_EQ(GetWebBrowserUrlFromKOVA(address, "tok"), "");
  EXPECT_FALSE(log.contains("Exception in GetWebBrowserUrlFromKOVA"));
}

// A canned answer for an endpoint, with kova-sim's pacing and size members.
void set_reply(KovaSim& sim, const std::string& endpoint, const std::string& body, long long repeat,
               int trickle_ms) {
  // Per the test cases below, "repeat" multiplies the body, and "trickle_ms" paces it byte by
  // byte.
  KovaSim::Object reply(new Poco::JSON::Object);
  reply->set("endpoint", endpoint);
  reply->set("status", 200);
  reply->set("body", body);
  reply->set("content_type", "application/json");
  reply->set("repeat", repeat);
  reply->set("trickle_ms", trickle_ms);
  sim.call("POST", "/responses", reply);
}

TEST_F(QRLNetUtilsITest, AnswersAreBoundInSizeAndTime) {
  const std::string address = sim.url("get_webpostage_url");
  // A 1 s time-out keeps the trickle case short. The same value is its whole-exchange deadline.
  app_config().setInt("connection.http_timeout_seconds", 1);
  const std::string answer = R"({"WebPostageUrl":"https://postage.example/home"})";
  // Blanks after the object keep the JSON valid at any length.
  const std::string one_mib = answer + std::string(1024 * 1024 - answer.size(), ' ');
  const struct {
    std::string body;
    long long repeat;
    int trickle_ms;
    const char* logged;  // empty: the address comes back
  } cases[] = {
      {answer, 1, 0, ""},
      {one_mib, 1, 0, ""},
      {one_mib + " ", 1, 0, "is larger than 1 MiB; it is refused"},
      {" ", 1LL << 32, 0, "is larger than 1 MiB; it is refused"},
      // Each byte well within the receive time-out, the whole far beyond
      // the deadline.
      {answer, 1, 100, "no complete answer from 127.0.0.1 within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repeat);
    // Earlier canned answers are removed so each case is served only its own reply.
    sim.clear_responses("webpostage");
    set_reply(sim, "webpostage", c.body, c.repeat, c.trickle_ms);
    testing::CapturedLog log;
    const std::string url = GetWebBrowserUrlFromKOVA(address, "tok");
    // An empty logged text marks the case that must succeed.
    if (*c.logged == 0) {
      EXPECT_EQ(url, "https://postage.example/home");
    } else {
      EXPECT_EQ(url, "");
      EXPECT_TRUE(log.contains(c.logged)) << (log.texts().empty() ? "" : log.texts().back());
    }
  }
}

TEST_F(QRLNetUtilsITest, FetchFollowsRedirectsOnlyToAllowedSchemes) {
  const std::string target = sim.add_download("setup.pkg", "INSTALLER");
  // Installs a 302 to `location`, answered once ("times" 1), ahead of the normal download answer.
  auto redirect_to = [&](const std::string& location) {
    KovaSim::Object reply(new Poco::JSON::Object);
    reply->set("endpoint", "download");
    reply->set("status", 302);
    reply->set("body", "");
    reply->set("times", 1);
    KovaSim::Object headers(new Poco::JSON::Object);
    headers->set("Location", location);
    reply->set("headers", headers);
    sim.call("POST", "/responses", reply);
  };
  KovaSim::Object file(new Poco::JSON::Object);
  file->set("name", "plain.pkg");
  file->set("text", "PLAIN");
  // The simulator also serves this file over plain http. Its address tests the scheme rule.
  const std::string http_url = sim.call("POST", "/files", file)->getValue<std::string>("http_url");

  fetch_rules https_only;
  https_only.what = "the update";
  // Same name in refusals as https_only, with http also allowed.
  fetch_rules any_web = https_only;
  any_web.http_allowed = true;
  const struct {
    std::string redirect;  // empty: none
    std::string url;
    const fetch_rules* rules;
    const char* refusal;  // empty: fetched
  } cases[] = {
      {"", target, &https_only, ""},
      {target, sim.https_url() + "/download/elsewhere.pkg", &https_only, ""},
      {"", http_url, &https_only, "the update from \"http://"},
      {http_url, target, &https_only, "the update redirected to \"http://"},
      {http_url, target, &any_web, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " -> " + c.redirect);
    sim.clear_responses("download");
    // In the second case, elsewhere.pkg is only reached through the redirect to target. In the
    // fourth, an https start is sent to an http address.
    if (!c.redirect.empty()) redirect_to(c.redirect);
    std::ostringstream out;
    std::string failure;
    try {
      Fetch(c.url, out, *c.rules);
    } catch (const Poco::Exception& e) {
      failure = e.displayText();
    }
    if (*c.refusal == 0) {
      EXPECT_EQ(failure, "");
      EXPECT_FALSE(out.str().empty());
    } else {
      EXPECT_NE(failure.find(c.refusal), std::string::npos) << failure;
      EXPECT_NE(failure.find("only https is allowed"), std::string::npos) << failure;
      // A refusal writes nothing to the output, since it comes before any body is read.
      EXPECT_EQ(out.str(), "");
    }
  }
}

// Three redirects of 0.7 s each add up to 2.1 s, past the 1 s deadline.
TEST_F(QRLNetUtilsITest, FetchDeadlineCoversEveryRedirect) {
  // Three redirects, each answered after 0.7 s, then the file: every
  // exchange alone is within 1 s, all of them are not.
  const std::string target = sim.add_download("setup.pkg", "INSTALLER");
  KovaSim::Object reply(new Poco::JSON::Object);
  reply->set("endpoint", "download");
  reply->set("status", 302);
  reply->set("body", "");
  reply->set("times", 3);
  reply->set("delay_ms", 700);
  KovaSim::Object headers(new Poco::JSON::Object);
  headers->set("Location", target);
  reply->set("headers", headers);
  sim.call("POST", "/responses", reply);
  fetch_rules rules;
  rules.what = "the update";
  rules.deadline = Poco::Timespan(1, 0);
  std::ostringstream out;
  try {
    Fetch(target, out, rules);
    // Getting here means the deadline was not applied across the redirects.
    ADD_FAILURE() << "fetched after " << out.str().size() << " bytes";
  } catch (const Poco::TimeoutException& e) {
    // The message uses rules.what and the deadline in whole seconds.
    EXPECT_EQ(e.message(), "the update did not come within 1 s");
  }
  EXPECT_EQ(out.str(), "");
}

TEST_F(QRLNetUtilsITest, ServerChannelPostsOnceWithoutFeedback) {
  // Transaction logging at information would feed every post back into the
  // channel; the channel must post the one record and nothing it caused.
  LogContent content;
  content.http_transactions = true;
  // Transaction logging and a channel level of information mean each post's own transaction record
  // could qualify for posting.
  set_log_content(content);
  {
    // The "?q=1" query checks that the channel drops the query from the post address.
    LoggingToServer logging(sim.url("log_to_server_url") + "?q=1", 100,
                            Poco::Message::PRIO_INFORMATION, false,
                            Poco::Message::PRIO_INFORMATION);
    QRL_ERROR("disk on fire");
    sim.wait_for_request("log");
    // Leaves a second for any post caused by the first post to reach the simulator.
    std::this_thread::sleep_for(std::chrono::seconds(1));  // room for a feedback post to show up
  }
  auto all = sim.requests("log");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  const auto post = all->getObject(0);
  const auto form = post->getObject("form");
  // The error record arrives with error_number "0" and log_level "0". Its description starts with
  // "os=linux", then the text, then " - AppVersion=".
  EXPECT_EQ(form->getValue<std::string>("error_number"), "0");
  EXPECT_EQ(form->getValue<std::string>("error_description")
                .rfind("os=linux disk on fire - AppVersion=", 0),
            0u);
  EXPECT_EQ(form->getValue<std::string>("log_level"), "0");
  EXPECT_EQ(post->getValue<std::string>("query"), "") << "the query is not sent";
}

// The service reads every field of a log post whole, whatever the record and
// the stored names hold; the transaction log shows the post with the device
// token masked, also where the form escapes its Base64 characters.
TEST_F(QRLNetUtilsITest, LogPostFieldsReachTheServiceWhole) {
  Poco::AutoPtr<KOVAV3Data> store(new KOVAV3Data(sandbox.home()));
  // The SessionID holds '+', '/' and '='. The UserName holds '&' and '='. Unescaped, these would
  // break or split form fields.
  store->SessionID = "RGV2+aWNl/VG9r=ZW4==";
  store->UserName = "j&doe=x";
  store->CustID = "1234";
  set_token_source(tokens_of(store));
  LogContent content;
  content.http_transactions = true;
  set_log_content(content);
  testing::CapturedLog log;
  {
    LoggingToServer logging(sim.url("log_to_server_url"), 100, Poco::Message::PRIO_INFORMATION,
                            true);
    // "%%" is the format's escape, so the record holds a single '%'. The text also carries '&',
    // '=', '+' and UTF-8 bytes.
    QRL_ERROR("Server Error: a & b = c + d, 100%% B\xC3\xBCro");
    ASSERT_TRUE(sim.wait_for_request("log"));
  }  // the post and its transaction log are done
  set_token_source({});
  const auto form = sim.requests("log")->getObject(0)->getObject("form");
  // Exactly 5 fields show that no '&' or '=' in a value created extra fields.
  EXPECT_EQ(form->size(), 5u);
  EXPECT_EQ(form->getValue<std::string>("error_number"), "0");
  const std::string description = form->getValue<std::string>("error_description");
  EXPECT_EQ(description.rfind("os=linux Server Error: a & b = c + d, 100% B\xC3\xBCro - ", 0), 0u)
      << description;
  EXPECT_NE(description.find(" session_id=RGV2+aWNl/VG9r=ZW4== username=j&doe=x(CustID=1234)"),
            std::string::npos)
      << description;
  EXPECT_EQ(form->getValue<std::string>("log_level"), "0");

  // In the log the form appears encoded as form_url_encoded makes it: '=' as %3D, ':' as %3A, a
  // blank as %20, '&' as %26.
  EXPECT_TRUE(log.contains("error_description=os%3Dlinux%20Server%20Error%3A%20a%20%26%20b"));
  // Only the first four characters of the session id stay in clear. The loop below checks that the
  // rest appears in no logged text.
  EXPECT_TRUE(log.contains("session_id%3DRGV2***"));
  for (const std::string& text : log.texts())
    EXPECT_EQ(text.find("aWNl"), std::string::npos) << text;
}

TEST_F(QRLNetUtilsITest, ASlowServiceHoldsOnlyAFewLogPostsWaiting) {
  KovaSim::Object slow(new Poco::JSON::Object);
  slow->set("endpoint", "log");
  // Each log post is answered after 1.5 s, so records pile up behind the first post.
  slow->set("delay_ms", 1500);
  sim.call("POST", "/responses", slow);
  LoggingToServer logging(sim.url("log_to_server_url"), 5, Poco::Message::PRIO_ERROR, false,
                          Poco::Message::PRIO_INFORMATION);
  // One post is on its way while 50 records come: 5 wait, the rest are dropped.
  for (int i = 0; i < 50; ++i) QRL_ERROR("record %d", i);
  // Later posts are answered at once, so the count settles and the loop below ends.
  sim.clear_responses("log");
  size_t posts = 0;
  // Polls every 100 ms. quiet counts polls in a row with no new post; 10 of them make a second.
  for (int quiet = 0; quiet < 10;) {  // until no new post for a second
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto all = sim.requests("log");
    const size_t now = all ? all->size() : 0;
    quiet = now == posts ? quiet + 1 : 0;
    posts = now;
  }
  EXPECT_GE(posts, 5u);
  // At most 8 posts: the one in flight, the 5 waiting, and a little room for a post reporting the
  // dropped records.
  EXPECT_LE(posts, 8u) << "the one on its way, the 5 waiting, and the count of those dropped";
}

TEST_F(QRLNetUtilsITest, TransactionLogHidesTokensInTheRequestTarget) {
  Poco::AutoPtr<KOVAV3Data> store(new KOVAV3Data(sandbox.home()));
  store->SessionID = "DEVICE-TOKEN-123456";
  set_token_source(tokens_of(store));
  LogContent content;
  content.http_transactions = true;
  set_log_content(content);
  testing::CapturedLog log;
  // The device token appears in the path itself, which is what the request target's masking must
  // catch.
  const Poco::URI uri(sim.https_url() + "/api/device/offline/DEVICE-TOKEN-123456");
  client_session session = CreateClientSession(
      uri, CreateSslContext(Poco::Net::Context::CLIENT_USE, verification_mode()));
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_DELETE, uri.getPathAndQuery(),
                                 Poco::Net::HTTPMessage::HTTP_1_1);
  request.set("DeviceToken", "DEVICE-TOKEN-123456");
  SendRequest(session, request);
  Poco::Net::HTTPResponse response;
  std::string body;
  ReceiveResponse(session, response, body);
  // The token source is reset after the exchange, so later tests do not mask with this store.
  set_token_source({});
  // The transaction log keeps the first four characters of the token in the request line and
  // replaces the rest with "***".
  EXPECT_TRUE(log.contains("|DELETE /api/device/offline/DEVI*** HTTP/1.1"));
  for (const std::string& text : log.texts())
    EXPECT_EQ(text.find("TOKEN-123456"), std::string::npos) << text;
}

}  // namespace
}  // namespace qrl
