/*
 * Tests fetching models: mirror URL building, downloads of URL-sourced and catalog models from a
 * local HttpServer, the language detector fetched ahead of multilingual models, failure texts per
 * mirror and through a proxy, refusal of a second concurrent download, cancellation by deletion or
 * by the cancel_download command, and the shaping of progress events. The Downloads fixture points
 * the mirror list at the test server's /mirror path, can serve the detector at its mirror URL, and
 * shortens tick and report intervals so progress events come out promptly. Each test then checks
 * the models folder, the manager's downloading state and the ordered events the fixture records.
 */
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "catalog/model_ipc.h"
#include "http_server.h"
#include "invoke_wait.h"
#include "ipc/registry.h"
#include "models/commands.h"
#include "models/downloads.h"
#include "models/manager.h"
#include "models/tests/manager_fixture.h"

namespace korva::models {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using catalog::testing::Fault;
using catalog::testing::HttpServer;
using catalog::testing::Route;

// One-shot OpenSSL digest; each byte becomes two lowercase hex digits, so a SHA-256 gives 64
// characters, the form compared with downloaded files.
std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

TEST(Mirrors, BasesAndCandidates) {
  // Bases are split on commas, stripped of whitespace and trailing slashes, and empty items are
  // dropped.
  EXPECT_EQ(mirror_bases(" https://a/x/ ,, https://b// ,\t"), (std::vector<std::string>{"https://a/x", "https://b"}));
  // Without an argument a single default base is used.
  EXPECT_EQ(mirror_bases(), (std::vector<std::string>{"https://huggingface.co/quellmar/korva-models/resolve/main"}));
  const std::string sha(64, 'a');
  // Each base yields one candidate at base/model id/first 16 hex digits of the checksum/file name,
  // carrying the full checksum and size for verification.
  auto c = download_candidates({"https://m1", "https://m2"}, "whisper-small", "o/r", "rev", "f.gguf", sha, 9);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].url, "https://m1/whisper-small/aaaaaaaaaaaaaaaa/f.gguf");
  EXPECT_EQ(c[1].url, "https://m2/whisper-small/aaaaaaaaaaaaaaaa/f.gguf");
  EXPECT_EQ(c[1].sha256, sha);
  EXPECT_EQ(c[1].size, 9u);
  // A checksum shorter than 16 characters is used whole.
  EXPECT_EQ(download_candidates({"https://m"}, "id", "o/r", "rev", "f", "abc", 1)[0].url, "https://m/id/abc/f");
  // An empty base list falls back to one Hugging Face resolve URL built from repository, revision
  // and file name.
  auto hub = download_candidates({}, "id", "o/r", "rev", "f.gguf", sha, 1);
  ASSERT_EQ(hub.size(), 1u);
  EXPECT_EQ(hub[0].url, "https://huggingface.co/o/r/resolve/rev/f.gguf");
}

class Downloads : public ManagerFixture {
 protected:
  ManagerServices download_services() {
    ManagerServices s = services();
    // Every mirror URL of the catalog now resolves on the test server, where only routed paths
    // answer.
    s.mirror_list = server_.url("/mirror");
    s.detector = std::optional<catalog::LanguageDetectorModel>(detector());
    // Short intervals so even small test bodies produce progress events without waiting.
    s.download_options.tick_interval = std::chrono::milliseconds(5);
    s.download_options.report_interval = std::chrono::milliseconds(0);
    return s;
  }
  catalog::LanguageDetectorModel detector() const {
    catalog::LanguageDetectorModel d;
    d.id = "det";
    d.repository = "o/det-gguf";
    d.revision = "r";
    d.filename = "det.gguf";
    // Checksum and size are taken from the served body so the detector passes verification.
    d.sha256 = sha256_hex(detector_body_);
    d.size = detector_body_.size();
    return d;
  }
  void serve_detector() {
    // The path follows the candidate shape: mirror, detector id, first 16 hex digits of its
    // checksum, file name.
    server_.route(fmt::format("/mirror/det/{}/det.gguf", sha256_hex(detector_body_).substr(0, 16)),
                  Route{std::make_shared<const std::string>(detector_body_)});
  }
  // A registry entry downloaded from a URL of the test server.
  ModelInfo url_model(const std::string& id, const std::string& path, std::optional<std::string> sha) {
    ModelInfo m;
    m.id = id;
    m.name = id;
    // The saved file is the id plus ".bin" in the models folder.
    m.filename = id + ".bin";
    m.source = ModelSource::from_url(server_.url(path), std::move(sha));
    return m;
  }

  HttpServer server_;
  std::string detector_body_ = std::string(40000, 'd');
};

TEST_F(Downloads, UrlModelIsFetchedVerifiedAndRenamed) {
  auto m = make(download_services());
  std::string body(100000, 'm');
  server_.route("/m.bin", Route{std::make_shared<const std::string>(body)});
  // Two entries share one route; only "url-model" has a checksum to verify.
  m->merge_new_models({{"url-model", url_model("url-model", "/m.bin", sha256_hex(body))},
                       {"plain", url_model("plain", "/m.bin", std::nullopt)}});
  clear_events();
  ASSERT_TRUE(download_model_command(*m, "url-model"));
  EXPECT_TRUE(fs::exists(models() / "url-model.bin"));
  EXPECT_FALSE(fs::exists(models() / "url-model.bin.partial"));
  auto info = m->get_model_info("url-model");
  EXPECT_TRUE(info->is_downloaded);
  EXPECT_FALSE(info->is_downloading);
  EXPECT_FALSE(m->has_running_download("url-model"));
  auto names = event_names();
  // Progress comes first; the last three events are verification started, verification completed
  // and completion.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names.front(), "model-download-progress");
  EXPECT_EQ(names[names.size() - 3], "model-verification-started");
  EXPECT_EQ(names[names.size() - 2], "model-verification-completed");
  EXPECT_EQ(names.back(), "model-download-complete");
  EXPECT_EQ(events().back().payload, "url-model");
  // Progress payloads are objects with model_id, while the completion payload is the bare id.
  EXPECT_EQ(events().front().payload["model_id"], "url-model");

  clear_events();
  ASSERT_TRUE(download_model_command(*m, "plain"));  // no checksum to compare
  EXPECT_TRUE(fs::exists(models() / "plain.bin"));

  // Present already: a leftover ".partial" goes, nothing is fetched or sent.
  write_text(models() / "plain.bin.partial", "old");
  clear_events();
  std::size_t requests = server_.requests().size();
  // The file already exists, so the command succeeds at once; it still removes the stale partial
  // file but makes no request and emits nothing.
  ASSERT_TRUE(download_model_command(*m, "plain"));
  EXPECT_FALSE(fs::exists(models() / "plain.bin.partial"));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(server_.requests().size(), requests);
}

// Three failure paths: an unknown id, a custom file with no source, and a URL that answers 404.
TEST_F(Downloads, FailuresAreReportedWithTheirText) {
  auto m = make(download_services());
  write_text(models() / "mine.gguf", "x");
  m->merge_new_models({{"broken", url_model("broken", "/missing", std::nullopt)}});
  ASSERT_TRUE(m->get_model_info("broken"));
  EXPECT_TRUE(m->scan_models_dir(*std::make_unique<RegistryMap>()));
  RegistryMap found;
  // The scan finds mine.gguf, and merging makes it a custom model without a download source.
  ASSERT_TRUE(m->scan_models_dir(found));
  m->merge_new_models(found);
  server_.route("/missing", Route{nullptr, {}, Fault::Status, 404});
  clear_events();

  struct Case {
    std::string id;
    std::string error;
  };
  for (const Case& c : {Case{"nope", "Model not found: nope"}, Case{"mine", "No download source for model"},
                        Case{"broken", "server returned HTTP 404 Not Found"}}) {
    clear_events();
    auto r = download_model_command(*m, c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error(), c.error);
    ASSERT_FALSE(events().empty());
    EXPECT_EQ(events().back().event, "model-download-failed");
    // Comparing ordered_json dumps also checks key order: error first, then model_id.
    EXPECT_EQ(events().back().payload.dump(), nlohmann::ordered_json({{"error", c.error}, {"model_id", c.id}}).dump());
  }
  // A failed download leaves neither the downloading flag nor a running task behind.
  EXPECT_FALSE(m->get_model_info("broken")->is_downloading);
  EXPECT_FALSE(m->has_running_download("broken"));
}

// Canary needs the language detector, which is fetched first into det.gguf; the model's own mirror
// path is not routed, so it fails with 404.
TEST_F(Downloads, MultilingualModelFetchesTheDetectorFirstUnderItsOwnId) {
  serve_detector();
  auto m = make(download_services());
  // The test mirror holds only the detector: the detector arrives, the
  // model's one mirror fails, and the error says why.
  clear_events();
  auto r = m->download_model(kCanary);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "download failed from 1 mirror(s): server returned HTTP 404 Not Found");
  EXPECT_TRUE(fs::exists(models() / "det.gguf"));
  EXPECT_EQ(m->language_detector_path(), models() / "det.gguf");
  auto all = events();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().event, "model-download-progress");
  EXPECT_EQ(all.front().payload["model_id"], kCanary);
  // Progress for the pair is reported under the model's id with a combined total: 218447648 +
  // 40000 = 218487648.
  EXPECT_EQ(all.front().payload["total"], 218447648u + detector_body_.size());
  EXPECT_FALSE(m->get_model_info(kCanary)->is_downloading);
  EXPECT_FALSE(m->has_running_download(kCanary));

  // The detector is there now: the standalone command fetches nothing.
  clear_events();
  // With det.gguf present the command only reports completion, under the fixed id
  // "language-detector".
  ASSERT_TRUE(m->download_language_detector_command());
  EXPECT_EQ(event_names(), std::vector<std::string>{"model-download-complete"});
  EXPECT_EQ(events().back().payload, "language-detector");
}

TEST_F(Downloads, AFailedDownloadSaysWhyEachMirrorFailed) {
  ManagerServices s = download_services();
  // A mirror nothing listens on, then one without the file.
  s.mirror_list = "http://127.0.0.1:1/mirror," + server_.url("/mirror");
  auto m = make(std::move(s));
  clear_events();
  auto r = download_model_command(*m, kSmall);
  ASSERT_FALSE(r);
  // The count as before, then the causes in the mirrors' order: the person
  // sees that the first could not be reached at all.
  const std::string start = "download failed from 2 mirror(s): ";
  ASSERT_TRUE(r.error().starts_with(start)) << r.error();
  const std::string causes = r.error().substr(start.size());
  EXPECT_NE(causes.find("127.0.0.1"), std::string::npos) << causes;
  // Causes are joined with "; " in the order the mirrors were tried.
  EXPECT_TRUE(causes.ends_with("; server returned HTTP 404 Not Found")) << causes;
  ASSERT_FALSE(events().empty());
  EXPECT_EQ(events().back().event, "model-download-failed");
  EXPECT_EQ(events().back().payload["error"], r.error());
}

// The proxy of the person's environment refuses the tunnel to the mirror:
// the cause is the proxy's refusal with its status, not a status of the
// mirror, which was never reached.
TEST_F(Downloads, AProxyThatRefusesTheTunnelIsTheCause) {
  // Port 9 is never connected to directly; the proxy environment sends the request to the test
  // server as a CONNECT tunnel.
  ManagerServices s = download_services();
  s.mirror_list = "https://127.0.0.1:9/mirror";
  Route refusing;
  refusing.replies = {catalog::testing::Reply::text(403, "blocked by policy")};
  // The route keyed by host and port answers the CONNECT request with 403.
  server_.route("127.0.0.1:9", refusing);
  catalog::testing::ProxyEnvironment through(server_.url(""));
  auto m = make(std::move(s));
  clear_events();
  auto r = download_model_command(*m, kSmall);
  ASSERT_FALSE(r);
  // The message reports the proxy's status, marked as a refusal, not a status from the mirror.
  EXPECT_EQ(r.error(), "download failed from 1 mirror(s): proxy refused the connection: HTTP 403 Forbidden");
  ASSERT_FALSE(server_.requests().empty());
  EXPECT_EQ(server_.requests().back().method, "CONNECT");
  ASSERT_FALSE(events().empty());
  EXPECT_EQ(events().back().event, "model-download-failed");
  EXPECT_EQ(events().back().payload["error"], r.error());
}

// The model file exists but the detector does not, so only the detector is fetched and completion
// still follows.
TEST_F(Downloads, PresentModelWithoutDetectorFetchesOnlyTheDetector) {
  serve_detector();
  write_text(models() / "canary-180m-flash-Q8_0.gguf", "model");
  auto m = make(download_services());
  clear_events();
  ASSERT_TRUE(m->download_model(kCanary));
  EXPECT_TRUE(fs::exists(models() / "det.gguf"));
  EXPECT_EQ(event_names().back(), "model-download-complete");
  // A model with detection of its own (or one language) needs no detector.
  fs::remove(models() / "det.gguf");
  write_text(models() / "whisper-small-Q8_0.gguf", "model");
  // Rescans the disk so the newly written whisper file counts as downloaded before the call.
  m->update_download_status();
  clear_events();
  ASSERT_TRUE(m->download_model(kSmall));
  EXPECT_FALSE(fs::exists(models() / "det.gguf"));
  EXPECT_EQ(event_names(), std::vector<std::string>{"model-download-complete"});
}

TEST_F(Downloads, NoDetectorInTheCatalog) {
  ManagerServices s = download_services();
  // An empty optional: the catalog has no detector entry.
  s.detector = std::optional<catalog::LanguageDetectorModel>();
  auto m = make(std::move(s));
  clear_events();
  auto r = m->download_language_detector_command();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The catalog names no language detector");
  EXPECT_EQ(events().back().payload.dump(),
            R"({"error":"The catalog names no language detector","model_id":"language-detector"})");
  EXPECT_FALSE(m->has_running_download("language-detector"));
}

TEST_F(Downloads, SecondDownloadIsRefusedAndDeletionCancelsTheRunningOne) {
  auto m = make(download_services());
  std::string body(200000, 's');
  // 200000 bytes in 1000-byte pieces every 20 ms take about 4 s, leaving time to act mid-download.
  Route slow{std::make_shared<const std::string>(body), {}, Fault::Slow};
  slow.piece = 1000;
  slow.delay = std::chrono::milliseconds(20);
  server_.route("/slow.bin", slow);
  m->merge_new_models({{"slow", url_model("slow", "/slow.bin", sha256_hex(body))}});

  auto first = std::async(std::launch::async, [&] { return m->download_model("slow"); });
  // Waiting for 2000 body bytes guarantees the first download is under way before the second
  // request.
  ASSERT_TRUE(server_.wait_for_body_bytes(2000, std::chrono::seconds(10)));
  EXPECT_TRUE(m->get_model_info("slow")->is_downloading);
  clear_events();
  auto second = download_model_command(*m, "slow");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Model is already downloading: slow");
  // The refusal returns an error but must not emit a failure event for the download still running.
  for (const std::string& n : event_names()) EXPECT_NE(n, "model-download-failed");
  EXPECT_TRUE(m->has_running_download("slow"));  // the first keeps its token

  // Deleting a model cancels its running download and removes the partial file.
  ASSERT_TRUE(m->delete_model("slow"));
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(first.get());  // cancelled counts as success
  EXPECT_FALSE(fs::exists(models() / "slow.bin.partial"));
  EXPECT_FALSE(fs::exists(models() / "slow.bin"));
  EXPECT_FALSE(m->has_running_download("slow"));
  server_.release();
}

// The asynchronous commands share one growing task pool: a download that
// stalls on the server holds one of its threads and no other call.
TEST_F(Downloads, StalledDownloadHoldsUpNeitherTheListNorItsCancellation) {
  auto m = make(download_services());
  std::string body(600000, 's');  // a trickle of 12 s
  Route stalled{std::make_shared<const std::string>(body), {}, Fault::Slow};
  stalled.piece = 1000;
  stalled.delay = std::chrono::milliseconds(20);
  server_.route("/stall.bin", stalled);
  m->merge_new_models({{"stall", url_model("stall", "/stall.bin", sha256_hex(body))}});

  // A full command setup: both command sets in one registry, installed on the app, with the
  // manager and a ManagerHost managed so commands reach them.
  shell::App app = shell::App::create();
  auto registry = std::make_shared<ipc::Registry>();
  catalog::register_model_commands(*registry);
  register_model_commands(*registry);
  ipc::Registry::install(app, registry);
  app.manage(m);
  app.manage<catalog::ModelHost>(std::make_shared<ManagerHost>(m, std::make_shared<TranscriptionAccess>()));

  using ipc::testing::invoke_and_wait;
  auto download = std::async(std::launch::async, [&] {
    // The 20 s limit exceeds the trickle, so the download can only finish early through
    // cancellation.
    return invoke_and_wait(app, "download_model", nlohmann::json{{"modelId", "stall"}}, std::chrono::seconds(20));
  });
  ASSERT_TRUE(server_.wait_for_body_bytes(2000, std::chrono::seconds(10)));
  // Listing must answer within 2 s while the download thread is still blocked on the server.
  auto listed = invoke_and_wait(app, "get_available_models", nlohmann::json::object(), std::chrono::seconds(2));
  EXPECT_TRUE(listed.ok) << listed.text;
  EXPECT_NE(listed.text.find("\"is_downloading\":true"), std::string::npos);
  EXPECT_EQ(download.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "still stalled";
  // Cancellation answers success with a JSON null.
  EXPECT_EQ(invoke_and_wait(app, "cancel_download", nlohmann::json{{"modelId", "stall"}}, std::chrono::seconds(2)),
            (ipc::testing::Answer{true, "null"}));
  ASSERT_EQ(download.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(download.get(), (ipc::testing::Answer{true, "null"})) << "a cancelled download answers success";
  server_.release();
  // Shuts the app down before the fixture's server and manager go.
  app.shutdown();
}

// forward_download_event offsets and replaces progress with the scope: scope {"m", 1000, 400} and
// progress 100 of 600 give downloaded 400 + 100 = 500 of total 1000, so 50 percent.
TEST(ProgressEvents, ForwardedWithScopeTotals) {
  std::vector<std::pair<std::string, nlohmann::json>> seen;
  EmitFn emit = [&](std::string_view e, const nlohmann::json& p) { seen.emplace_back(std::string(e), p); };
  forward_download_event(emit, ProgressScope{"m", 1000, 400},
                         catalog::DownloadProgress{"m", 100, 600, 0.0, std::nullopt});
  // With no scope total and a progress total of 0, the total is raised to the 50 downloaded bytes,
  // making 100 percent; the speed 12.5 is passed through.
  forward_download_event(emit, ProgressScope{"m", std::nullopt, 0},
                         catalog::DownloadProgress{"m", 50, 0, 0.0, 12.5});
  // Verification events become their own event name with the scope's model id as a bare payload.
  forward_download_event(emit, ProgressScope{"m", std::nullopt, 0}, catalog::VerificationStarted{});
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].second, nlohmann::json::parse(
                                R"({"model_id":"m","downloaded":500,"total":1000,"percentage":50.0,"bytes_per_sec":null})"));
  EXPECT_EQ(seen[1].second["total"], 50);  // raised to the downloaded count
  EXPECT_EQ(seen[1].second["percentage"], 100.0);
  EXPECT_EQ(seen[2].first, "model-verification-started");
  EXPECT_EQ(seen[2].second, "m");
}

}  // namespace
}  // namespace korva::models
