// The way of every call a page makes. A program command goes to the command
// registry's dispatch, from any window. A shell service command
// ("plugin:<service>|<command>") is first checked against the authority with
// the label of the window the call came from (the window layer sets it; a
// label inside the message counts for nothing), then handed to the service
// that serves it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/registry.h"
#include "platform/dialogs.h"
#include "platform/opener.h"
#include "platform/system_settings.h"
#include "shell/app.h"
#include "webui/authority.h"
#include "webui/config.h"

namespace korva::webui {

struct PluginCall {
  PluginKey key;
  std::string window;   // the calling window's label
  nlohmann::json args;  // the call's body, an object
};
using PluginResult = std::expected<nlohmann::ordered_json, std::string>;

struct PluginCommand {
  // A blocking command (a dialog, a program to start) runs on the task pool;
  // the others run where the call arrives.
  bool blocking = false;
  std::function<PluginResult(const shell::App& app, const PluginCall& call)> run;
};

class PageRouter {
 public:
  PageRouter(std::shared_ptr<const Authority> authority, std::shared_ptr<const ipc::Registry> registry);

  // Serves key "plugin:<service>|<command>". Calls the authority allows but no
  // service serves are answered "`…` is not available".
  void add(const std::string& service, const std::string& command, PluginCommand cmd);

  // The application's invoke handler: true when the call was taken (it is then
  // answered), false for a name that is neither a registered program command
  // nor a shell service command.
  bool handle(const shell::App& app, shell::InvokeCall& call) const;

  // Makes `router` the application's invoke handler.
  static void install(const shell::App& app, std::shared_ptr<const PageRouter> router);

  const Authority& authority() const { return *authority_; }

 private:
  void answer(const shell::App& app, const PluginCommand& cmd, PluginCall call, shell::Reply reply) const;

  std::shared_ptr<const Authority> authority_;
  std::shared_ptr<const ipc::Registry> registry_;
  std::map<std::string, PluginCommand, std::less<>> commands_;  // by key text
};

// The events each window's page listens to, so that the window layer hands a
// page only the events it asked for.
class PageListeners {
 public:
  std::uint64_t listen(const std::string& window, const std::string& event);
  // False when `window` holds no listener `id` for `event`.
  bool unlisten(const std::string& window, const std::string& event, std::uint64_t id);
  bool listening(std::string_view window, std::string_view event) const;
  // A window that is gone or reloads its page listens to nothing any more.
  void forget(std::string_view window);

 private:
  struct Entry {
    std::string window;
    std::string event;
  };
  mutable std::mutex mu_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_ = 1;
};

// What the page services are served from.
struct PageServices {
  AppConfig config;
  AppPackage package;
  ScopeDirs scope_dirs;
  std::shared_ptr<platform::SystemSettings> system_settings;  // the OS locale
  std::shared_ptr<platform::Opener> opener;
  std::shared_ptr<platform::Dialogs> dialogs;
  std::shared_ptr<PageListeners> listeners;
  // Ends the application with a status (after the answer is sent).
  std::function<void(int code)> exit_process;
  // Starts the program anew; empty where a run cannot restart itself.
  std::function<void()> restart_process;
};

// Adds the services the pages use: app, event, os, opener, dialog, process.
void add_page_services(PageRouter& router, PageServices services);

}  // namespace korva::webui
