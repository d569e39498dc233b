// Test support of the translation client: a loopback server that plays the
// provider, the log of one test, providers and scripted event streams.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "crosslang/translate_client.h"
#include "http_server.h"

namespace korva::crosslang::testing {

using catalog::testing::HttpServer;
using catalog::testing::Reply;
using catalog::testing::Route;

// Short limits, so that stalls end in milliseconds.
inline TranslationLimits quick_limits() {
  TranslationLimits l;
  l.connect = std::chrono::milliseconds(2000);
  l.read_idle = std::chrono::milliseconds(1000);
  l.request = std::chrono::milliseconds(10000);
  return l;
}

class TranslateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_max_level(log::Level::Trace);
    log_ = std::make_shared<log::MemorySink>();
    sink_id_ = log::add_sink(log_);
  }
  void TearDown() override {
    server_.release();
    log::remove_sink(sink_id_);
  }

  // Serves `replies` in turn at `path`.
  void script(const std::string& path, std::vector<Reply> replies) {
    Route r;
    r.replies = std::move(replies);
    server_.route(path, std::move(r));
  }

  // A provider served by the loopback server under `path` ("/v1").
  TranslationProvider provider(settings::PostProcessApiFormat format, std::string path = "/v1",
                               std::string key = "sk-test-0123456789", std::string model = "m1") const {
    TranslationProvider p;
    p.provider.id = format == settings::PostProcessApiFormat::Anthropic ? "anthropic" : "custom";
    p.provider.label = format == settings::PostProcessApiFormat::Anthropic ? "Anthropic" : "Custom";
    p.provider.base_url = server_.url(path);
    p.provider.api_format = format;
    p.api_key = std::move(key);
    p.model = std::move(model);
    return p;
  }

  // An event stream in one chunk per piece.
  static Reply events(std::vector<std::string> pieces) {
    Reply r;
    r.chunked = true;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.pieces = std::move(pieces);
    return r;
  }
  // One OpenAI chunk: "data: {...}\n\n".
  static std::string chunk(std::string_view content, std::string_view finish = {}) {
    nlohmann::json c = {{"choices", {{{"delta", {{"content", content}}}, {"finish_reason", nullptr}}}}};
    if (!finish.empty()) c["choices"][0]["finish_reason"] = finish;
    return "data: " + c.dump() + "\n\n";
  }
  // One Messages event with its name.
  static std::string anthropic(std::string_view name, const nlohmann::json& data) {
    return "event: " + std::string(name) + "\ndata: " + data.dump() + "\n\n";
  }
  static std::string text_delta(std::string_view text) {
    return anthropic("content_block_delta",
                     {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}});
  }
  static std::string stop_reason(std::string_view reason) {
    return anthropic("message_delta", {{"type", "message_delta"}, {"delta", {{"stop_reason", reason}}}});
  }
  static std::string message_stop() { return anthropic("message_stop", {{"type", "message_stop"}}); }

  // Whether any log line holds `needle`.
  bool logged(std::string_view needle) const {
    for (const auto& l : log_->lines()) {
      if (l.message.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> lines_at(log::Level level, std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& l : log_->lines()) {
      if (l.level == level && l.target == target) out.push_back(l.message);
    }
    return out;
  }

  HttpServer server_;
  std::shared_ptr<log::MemorySink> log_;
  int sink_id_ = 0;
};

}  // namespace korva::crosslang::testing
