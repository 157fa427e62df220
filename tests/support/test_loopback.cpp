// The tests' loopback web server itself: byte ranges answered by the one rule every test server
// follows, what the request log holds, routes, and a held answer let go when the server stops.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <optional>
#include <thread>

#include "loopback.h"
#include "testsupport.h"

namespace {

const std::string kBody = "0123456789";

TEST(Loopback, ByteRangesFollowOneRule) {
  loopback::Server server;
  server.OwnRanges();
  server.Get("/file",
             [](const httplib::Request& req, httplib::Response& res) { loopback::ServeBytes(req, res, kBody); });
  // Each case is one request for the ten-byte body: the Range header to send, and the status,
  // Content-Range and body expected back.
  struct Case {
    const char* range;  // "" for none
    int status;
    const char* contentRange;
    std::string body;
  };
  // clang-format off
  const Case cases[] = {
      {"",             200, "",              kBody},
      {"bytes=2-5",    206, "bytes 2-5/10",  "2345"},
      {"bytes=5-100",  206, "bytes 5-9/10",  "56789"},   // cut at the end
      {"bytes=7-",     206, "bytes 7-9/10",  "789"},     // open-ended
      {"bytes=-3",     206, "bytes 7-9/10",  "789"},     // the last bytes
      {"bytes=-20",    206, "bytes 0-9/10",  kBody},     // more last bytes than there are: all of them
      {"bytes=10-12",  416, "",              ""},        // beyond the end
  };
  // clang-format on
  httplib::Client client("127.0.0.1", server.Port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    httplib::Headers headers;
    // An empty range string sends no Range header at all, which must bring the whole body with 200
    // and no Content-Range.
    if (*c.range) headers.emplace("Range", c.range);
    const auto res = client.Get("/file", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
    // The body of a 416 answer is not checked.
    if (c.status != 416) {
      EXPECT_EQ(res->body, c.body);
    }
  }
}

TEST(Loopback, RequestsAreLoggedAndRoutedByMethodAndPath) {
  testsupport::AppFolder app;
  const tlsfixture::Files tls = tlsfixture::Make(app.Path() + "loopback-", {"IP:127.0.0.1"});
  for (const bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "https" : "http");
    auto server = secure ? std::make_unique<loopback::Server>(tls) : std::make_unique<loopback::Server>();
    EXPECT_EQ(server->Url("/x"),
              (secure ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(server->Port()) + "/x");
    server->Get(R"(/item/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("item " + std::string(req.matches[1]), "text/plain");
    });
    server->Post("/form", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("took " + req.body, "text/plain");
    });
    httplib::Client client(server->Url(""));
    if (secure) client.set_ca_cert_path(tls.caCert.c_str());
    client.enable_server_certificate_verification(true);
    auto got = client.Get("/item/42?x=1", {{"X-Test", "a"}});
    ASSERT_TRUE(got) << httplib::to_string(got.error());
    EXPECT_EQ(got->body, "item 42");
    got = client.Post("/form", "a=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "took a=1");
    got = client.Post("/item/42", "", "text/plain");  // a GET route does not take a POST
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 404);
    // Until something answers everything else.
    server->Answer([](const httplib::Request& req, httplib::Response& res) {
      res.set_content("any " + req.method, "text/plain");
    });
    got = client.Post("/item/42", "", "text/plain");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "any POST");

    // Four requests reached the server: the GET with its query, the form POST, the POST refused
    // with 404, and the POST answered by the catch-all. The refused one is logged too, so logging
    // does not depend on a route matching.
    const std::vector<loopback::Received> log = server->Requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].method, "GET");
    // target keeps the query string as sent, while path is only the part before it.
    EXPECT_EQ(log[0].target, "/item/42?x=1");
    EXPECT_EQ(log[0].path, "/item/42");
    EXPECT_EQ(log[0].Header("X-Test"), "a");
    // A header the request lacked reads as "".
    EXPECT_EQ(log[0].Header("X-None"), "");
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].body, "a=1");
    EXPECT_EQ(log[3].path, "/item/42");
    server->ClearRequests();
    EXPECT_EQ(server->RequestCount(), 0u);
  }
}

TEST(Loopback, AHeldAnswerIsLetGoWhenTheServerStops) {
  auto server = std::make_unique<loopback::Server>();
  std::optional<bool> held;  // what Hold returned
  // The handler runs on a server thread and reaches the server through a plain pointer, because
  // the unique_ptr itself is reset by the test thread.
  server->Get("/held", [&held, raw = server.get()](const httplib::Request&, httplib::Response& res) {
    held = raw->Hold(std::chrono::minutes(10));
    res.set_content("late", "text/plain");
  });
  std::thread client([port = server->Port()] { httplib::Client("127.0.0.1", port).Get("/held"); });
  // Waits up to ten seconds for the request to be logged before the server is stopped.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server->RequestCount() == 1; }, 10000));
  server.reset();  // returns only once the held answer has ended
  client.join();
  ASSERT_TRUE(held.has_value());
  // Hold must report false when the stop, and not its ten minutes, ends it.
  EXPECT_FALSE(*held);
}

TEST(Loopback, PortsWithoutAServer) {
  loopback::SilentListener silent;
  httplib::Client toSilent("127.0.0.1", silent.Port());
  // 0 seconds and 200000 microseconds make a 0.2 second read timeout.
  toSilent.set_read_timeout(0, 200000);  // the connection is taken; no answer ever comes
  const auto unanswered = toSilent.Get("/");
  EXPECT_FALSE(unanswered);
  // The listener's backlog accepts the connection, so the failure comes at reading, not at
  // connecting.
  EXPECT_EQ(unanswered.error(), httplib::Error::Read);
  const auto refused = httplib::Client("127.0.0.1", loopback::ClosedPort()).Get("/");
  EXPECT_FALSE(refused);
  // Nothing listens on the closed port, so the connect itself is refused.
  EXPECT_EQ(refused.error(), httplib::Error::Connection);
}

}  // namespace
