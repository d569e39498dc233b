// The HTTP layer against the loopback server: redirects and keys, cancel from
// another thread, time-outs and their kinds, refused URLs and header values,
// bodies read piece by piece, and URLs as logs show them.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "online/http.h"
#include "online_fixture.h"

namespace korva::online {
namespace {

using namespace std::chrono_literals;
using testing::OnlineTest;
using testing::Reply;
using testing::Route;
using catalog::testing::Fault;

class HttpTest : public OnlineTest {
 protected:
  // A fresh client with the given profile, so settings do not carry over between tests.
  std::shared_ptr<HttpClient> client(HttpProfile profile = {}) {
    auto c = HttpClient::create(profile);
    EXPECT_TRUE(c.has_value());
    return *c;
  }
  static HttpRequest get(std::string url, std::vector<HttpHeader> headers = {}) {
    HttpRequest r;
    r.url = std::move(url);
    r.headers = std::move(headers);
    return r;
  }
};

// A request with a header flagged by the third field, as Authorization is here, gets the 302
// itself back: final_url is unchanged and the other server sees nothing. A plain request follows
// the redirect, and the followed request carries no Authorization header.
TEST_F(HttpTest, KeyedRequestsNeverFollowARedirect) {
  catalog::testing::HttpServer elsewhere;
  script("/there", {Reply::text(200, "arrived")});
  elsewhere.route("/there", [] {
    Route r;
    r.replies = {Reply::text(200, "arrived")};
    return r;
  }());
  // /moved answers with a 302 pointing at the second server's /there.
  server_.route("/moved", Route{nullptr, {}, Fault::Redirect, 302, 0, 0, 0ms, elsewhere.url("/there")});
  auto c = client();

  auto keyed = c->send(get(server_.url("/moved"), {{"Authorization", "Bearer sk-secret", true}}));
  ASSERT_TRUE(keyed.has_value());
  EXPECT_EQ(keyed->status, 302);
  EXPECT_EQ(keyed->final_url, server_.url("/moved"));
  EXPECT_TRUE(elsewhere.requests().empty());

  auto plain = c->send(get(server_.url("/moved"), {{"X-Title", "korva"}}));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, "arrived");
  EXPECT_EQ(plain->final_url, elsewhere.url("/there"));
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_FALSE(elsewhere.requests()[0].header("authorization"));
}

// A redirect to a file: URL ends in a Redirect error and returns no answer at all.
TEST_F(HttpTest, RedirectToAnotherSchemeIsRefused) {
  server_.route("/moved", Route{nullptr, {}, Fault::Redirect, 302, 0, 0, 0ms, "file:///etc/passwd"});
  auto r = client()->send(get(server_.url("/moved")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), HttpError::Kind::Redirect);
}

// /stall never answers, so the cancel ends the request itself with a Cancelled error. /held sends
// one piece and then holds, so the cancel lands in the body: the answer comes back with what
// arrived, plus a Cancelled body_error.
TEST_F(HttpTest, CancelFromAnotherThreadEndsAStalledReplyAtOnce) {
  server_.route("/stall", Route{nullptr, {}, Fault::NoAnswer});
  Reply held;
  held.chunked = true;
  held.pieces = {"data: one\n\n"};
  held.hold = true;
  script("/held", {held});
  auto c = client();
  for (const char* path : {"/stall", "/held"}) {
    SCOPED_TRACE(path);
    HttpCancel cancel;
    std::chrono::steady_clock::time_point fired;
    std::thread canceller([&] {
      // The server's request count keeps growing across the loop: 1 after /stall, 2 after /held.
      // The 50 ms sleep lets send reach its wait before the cancel fires.
      ASSERT_TRUE(server_.wait_for_requests(path == std::string("/stall") ? 1 : 2, 5s));
      std::this_thread::sleep_for(50ms);
      fired = std::chrono::steady_clock::now();
      cancel.cancel();
    });
    auto r = c->send(get(server_.url(path)), cancel);
    auto ended = std::chrono::steady_clock::now();
    canceller.join();
    // A cancel must end the wait within 100 ms, not at some time-out.
    EXPECT_LT(ended - fired, 100ms);
    if (std::string(path) == "/stall") {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), HttpError::Kind::Cancelled);
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->body, "data: one\n\n");
      ASSERT_TRUE(r->body_error);
      EXPECT_EQ(r->body_error->kind(), HttpError::Kind::Cancelled);
    }
  }
  // A cancelled token refuses later requests without sending them.
  HttpCancel cancelled;
  // A token cancelled in advance stops send before anything goes out, which is why the server's
  // request count stays the same.
  cancelled.cancel();
  std::size_t before = server_.requests().size();
  auto r = c->send(get(server_.url("/held")), cancelled);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), HttpError::Kind::Cancelled);
  EXPECT_EQ(server_.requests().size(), before);
  // Lets the held replies finish so the server can shut down.
  server_.release();
}

// A time-out before the head is a failed request: kind Request, is_timeout, and the URL kept.
// After the head, it is an answer with status 200 and a timed-out Body error, and text() then
// gives nothing.
TEST_F(HttpTest, TimeoutsSayWhereTheyHappened) {
  server_.route("/stall", Route{nullptr, {}, Fault::NoAnswer});
  Reply held;
  held.pieces = {"partial"};
  held.chunked = true;
  held.hold = true;
  script("/held", {held});
  auto c = client();

  HttpRequest before_head = get(server_.url("/stall"));
  before_head.timeout = 200ms;
  auto r = c->send(before_head);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), HttpError::Kind::Request);
  EXPECT_TRUE(r.error().is_timeout());
  EXPECT_EQ(r.error().url(), server_.url("/stall"));

  HttpRequest in_body = get(server_.url("/held"));
  in_body.timeout = 200ms;
  auto b = c->send(in_body);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->status, 200);
  ASSERT_TRUE(b->body_error);
  EXPECT_EQ(b->body_error->kind(), HttpError::Kind::Body);
  EXPECT_TRUE(b->body_error->is_timeout());
  EXPECT_FALSE(b->text().has_value());
  server_.release();
}

// The read timeout counts the gap between bytes. The silent server and the held body both exceed
// it. /slow takes 500 ms in all, but its gaps are only 100 ms, so it completes. The 5 s bound
// shows it was this timeout that ended the first two.
TEST_F(HttpTest, ASilentServerPassesTheReadTimeoutWhileASlowOneDoesNot) {
  server_.route("/stall", Route{nullptr, {}, Fault::NoAnswer});
  Reply held;
  held.pieces = {"partial"};
  held.chunked = true;
  held.hold = true;
  script("/held", {held});
  Reply slow;
  slow.chunked = true;
  slow.pieces = {"a", "b", "c", "d", "e", "f"};
  slow.piece_delay = 100ms;  // 500 ms in all, never 500 ms without a byte
  script("/slow", {slow});
  HttpProfile profile;
  profile.read_timeout = 500ms;
  auto c = client(profile);

  auto started = std::chrono::steady_clock::now();
  auto r = c->send(get(server_.url("/stall")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), HttpError::Kind::Request);
  EXPECT_TRUE(r.error().is_timeout());

  auto b = c->send(get(server_.url("/held")));
  ASSERT_TRUE(b.has_value());
  ASSERT_TRUE(b->body_error);
  EXPECT_EQ(b->body_error->kind(), HttpError::Kind::Body);
  EXPECT_TRUE(b->body_error->is_timeout());
  EXPECT_EQ(b->body, "partial");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  auto s = c->send(get(server_.url("/slow")));
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->body_error);
  EXPECT_EQ(s->body, "abcdef");
  server_.release();
}

// The head sink receives the status before any body piece. The pieces may be split differently on
// the wire, so they are joined before comparing.
TEST_F(HttpTest, TheHeadSinkLearnsTheStatusBeforeTheBody) {
  Reply events;
  events.status = 418;
  events.chunked = true;
  events.pieces = {"one", "two"};
  script("/teapot", {events});
  std::vector<std::string> seen;
  auto r = client()->send(
      get(server_.url("/teapot")), HttpCancel(),
      [&](std::string_view piece) {
        seen.emplace_back(piece);
        return true;
      },
      [&](long status) { seen.push_back("status " + std::to_string(status)); });
  ASSERT_TRUE(r.has_value());
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), "status 418");
  std::string body;
  for (std::size_t i = 1; i < seen.size(); ++i) body += seen[i];
  EXPECT_EQ(body, "onetwo");
}

// The server is destroyed at the end of the block, so its port refuses connections. The result is
// a Connect failure, not a time-out, with one non-empty cause.
TEST_F(HttpTest, RefusedConnectionIsAConnectFailure) {
  std::string url;
  {
    catalog::testing::HttpServer gone;
    url = gone.url("/x");
  }
  auto r = client()->send(get(url));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), HttpError::Kind::Connect);
  EXPECT_FALSE(r.error().is_timeout());
  ASSERT_EQ(r.error().causes().size(), 1u);
  EXPECT_FALSE(r.error().causes()[0].empty());
}

// A proxy that refuses the tunnel: the head sink never hears its status as
// the server's, and the cause is the refusal with that status.
TEST_F(HttpTest, AProxyThatRefusesTheTunnelIsAConnectFailureNamingIt) {
  script("127.0.0.1:9", {Reply::text(403, "blocked")});
  catalog::testing::ProxyEnvironment through(server_.url(""));
  std::vector<long> heads;
  auto r = client()->send(get("https://127.0.0.1:9/v1/models"), HttpCancel(), {},
                          [&](long status) { heads.push_back(status); });
  ASSERT_FALSE(r.has_value());
  ASSERT_FALSE(server_.requests().empty());
  EXPECT_EQ(server_.requests().back().method, "CONNECT");
  // The proxy's status is never passed to the head sink.
  EXPECT_TRUE(heads.empty());
  EXPECT_EQ(r.error().kind(), HttpError::Kind::Connect);
  EXPECT_EQ(r.error().causes(), std::vector<std::string>{"proxy refused the connection: HTTP 403 Forbidden"});
}

// Bad schemes, unparsable URLs, CR LF in a header value and NUL in a header value all give Builder
// errors, and nothing reaches the server.
TEST_F(HttpTest, UnusableUrlsAndHeaderValuesAreRefusedBeforeSending) {
  auto c = client();
  struct Case {
    HttpRequest request;
    std::string cause;
  };
  const Case cases[] = {
      {get("file:///etc/passwd"), "URL scheme is not allowed"},
      {get("ftp://127.0.0.1/x"), "URL scheme is not allowed"},
      {get("not a url"), ""},
      {get(server_.url("/x"), {{"Authorization", "Bearer a\r\nX-Injected: 1", true}}), "failed to parse header value"},
      {get(server_.url("/x"), {{"X-Title", std::string("a\0b", 3)}}), "failed to parse header value"},
  };
  for (const Case& c2 : cases) {
    auto r = c->send(c2.request);
    ASSERT_FALSE(r.has_value()) << c2.request.url;
    EXPECT_EQ(r.error().kind(), HttpError::Kind::Builder) << c2.request.url;
    // An empty expected cause means only the error kind is checked.
    if (!c2.cause.empty()) {
      EXPECT_EQ(r.error().causes(), std::vector<std::string>{c2.cause});
    }
  }
  EXPECT_TRUE(server_.requests().empty());
}

// With a sink, each piece goes to the sink and the answer's body stays empty. A sink that returns
// false stops the transfer and gives a Cancelled body_error.
TEST_F(HttpTest, BodyArrivesPieceByPieceAndTheSinkCanStopIt) {
  Reply events;
  events.chunked = true;
  events.headers = {{"Content-Type", "text/event-stream"}};
  events.pieces = {"data: a\n\n", "data: b\n\n", "data: c\n\n"};
  events.piece_delay = 20ms;
  script("/events", {events});
  auto c = client();
  std::string seen;
  int calls = 0;
  auto r = c->send(get(server_.url("/events")), HttpCancel(), [&](std::string_view piece) {
    seen += piece;
    ++calls;
    return true;
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->body_error);
  EXPECT_EQ(seen, "data: a\n\ndata: b\n\ndata: c\n\n");
  EXPECT_GE(calls, 3);  // the delays keep the pieces apart
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(r->header("content-type"), "text/event-stream");

  auto stopped = c->send(get(server_.url("/events")), HttpCancel(), [](std::string_view) { return false; });
  ASSERT_TRUE(stopped.has_value());
  ASSERT_TRUE(stopped->body_error);
  EXPECT_EQ(stopped->body_error->kind(), HttpError::Kind::Cancelled);
}

TEST_F(HttpTest, RequestCarriesMethodHeadersAndBody) {
  script("/post", {Reply::json(201, "{}")});
  HttpRequest r;
  r.method = HttpMethod::Post;
  r.url = server_.url("/post");
  r.headers = {{"Content-Type", "application/json"}, {"X-Empty", ""}};
  // The explicit length of 10 keeps the embedded NUL: 6 bytes of {"a":", then \0, \xff, and "}.
  // The server must receive all of these bytes unchanged.
  r.body = std::string("{\"a\":\"\0\xff\"}", 10);
  auto answer = client()->send(r);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->version, "HTTP/1.1");
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, r.body);
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("x-empty"), "");
  // An empty header value is still sent, and no Expect header is added to the POST.
  EXPECT_FALSE(seen[0].header("expect"));
}

// Eight threads each send ten requests through one shared client. All 80 must succeed, and the
// server must see all 80.
TEST_F(HttpTest, OneClientServesManyThreadsAtOnce) {
  Reply slow = Reply::text(200, "pong");
  slow.delay = 5ms;
  script("/ping", {slow});
  auto c = client();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto r = c->send(get(server_.url("/ping")));
        if (r && r->status == 200 && r->body == "pong" && !r->body_error) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 80);
  EXPECT_EQ(server_.requests().size(), 80u);
}

// The byte e9 under ISO-8859-1 decodes to é. With no charset, the invalid byte ff becomes U+FFFD.
TEST_F(HttpTest, TextIsDecodedByItsCharset) {
  Reply latin = Reply::text(200, "caf\xe9", "text/plain; charset=ISO-8859-1");
  Reply none = Reply::text(200, "ok \xff", "text/plain");
  script("/latin", {latin});
  script("/none", {none});
  auto c = client();
  EXPECT_EQ(c->send(get(server_.url("/latin")))->text(), "caf\u00e9");
  EXPECT_EQ(c->send(get(server_.url("/none")))->text(), "ok \uFFFD");
}

// Logged URLs keep the scheme, host, port and path, and drop credentials, query and fragment.
// Unparsable or empty input gives "<invalid URL>".
TEST(LoggableUrl, DropsCredentialsQueryAndFragment) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"https://user:pw@api.example.com:8443/v1/models?key=sk-1#frag", "https://api.example.com:8443/v1/models"},
      {"http://127.0.0.1:9/v1/chat/completions", "http://127.0.0.1:9/v1/chat/completions"},
      {"not a url", "<invalid URL>"},
      {"", "<invalid URL>"},
  };
  for (const Case& c : cases) EXPECT_EQ(loggable_url(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace korva::online
