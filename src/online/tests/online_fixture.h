// Test support of the online clients: a loopback server and the log records
// of one test.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/log.h"
#include "http_server.h"
#include "settings/app_settings.h"

namespace korva::online::testing {

using catalog::testing::HttpServer;
using catalog::testing::Reply;
using catalog::testing::Route;

// Each test gets its own loopback server and an in-memory log sink, so requests and log lines from
// one test never reach another.
class OnlineTest : public ::testing::Test {
 protected:
  // Trace level makes every log line reach the sink. The sink is removed in TearDown so it does
  // not outlive the test.
  void SetUp() override {
    log::set_max_level(log::Level::Trace);
    log_ = std::make_shared<log::MemorySink>();
    sink_id_ = log::add_sink(log_);
  }
  void TearDown() override { log::remove_sink(sink_id_); }

  // Serves `replies` in turn at `path`.
  void script(const std::string& path, std::vector<Reply> replies) {
    Route r;
    r.replies = std::move(replies);
    server_.route(path, std::move(r));
  }

  // Whether any log line holds `needle`.
  bool logged(std::string_view needle) const {
    for (const auto& l : log_->lines()) {
      if (l.message.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  // Returns the lines of one level in the order they were logged.
  std::vector<log::MemorySink::Line> lines_at(log::Level level) const {
    std::vector<log::MemorySink::Line> out;
    for (const auto& l : log_->lines()) {
      if (l.level == level) out.push_back(l);
    }
    return out;
  }

  // The label "Label of <id>" is what error texts that name a provider will show. The format
  // defaults to OpenAi.
  static settings::PostProcessProvider provider(std::string id, std::string base_url,
                                                settings::PostProcessApiFormat format =
                                                    settings::PostProcessApiFormat::OpenAi) {
    settings::PostProcessProvider p;
    p.id = std::move(id);
    p.label = "Label of " + p.id;
    p.base_url = std::move(base_url);
    p.api_format = format;
    return p;
  }

  HttpServer server_;
  std::shared_ptr<log::MemorySink> log_;
  // The handle returned by add_sink, which TearDown uses to detach the sink.
  int sink_id_ = 0;
};

}  // namespace korva::online::testing
