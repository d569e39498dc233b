// Native dialogs on GTK: message dialogs and the GTK file chooser, run on the
// main thread while the caller waits (callers keep off the main thread).
#pragma once

#include <memory>

#include "base/clock.h"
#include "platform/dialogs.h"
#include "shell/event_loop.h"

namespace korva::platform::gtk {

class GtkDialogs final : public Dialogs {
 public:
  GtkDialogs(std::shared_ptr<shell::EventLoop> loop, std::shared_ptr<Clock> clock);
  std::expected<bool, std::string> message(const MessageDialog& dialog) override;
  std::expected<std::vector<std::filesystem::path>, std::string> open(const FileDialog& dialog) override;
  std::expected<std::optional<std::filesystem::path>, std::string> save(const FileDialog& dialog) override;

 private:
  std::shared_ptr<shell::EventLoop> loop_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace korva::platform::gtk
