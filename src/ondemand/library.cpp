#include "ondemand/library.h"

#include <dlfcn.h>

#include "base/log.h"

namespace korva::ondemand {

namespace {
constexpr std::string_view kTarget = "korva_app_lib::ondemand";
}  // namespace

void OnDemandLibrary::open() {
  // Local binding: the library's symbols do not join the global scope, so they
  // can neither interpose on nor be interposed by the forwarding functions.
  void* handle = ::dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
  std::lock_guard lock(mu_);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    open_error_ = why != nullptr ? why : "unknown error";
    log::error(kTarget, "Could not load {}: {}", soname_, open_error_);
    return;
  }
  handle_ = handle;
}

void* OnDemandLibrary::symbol(const char* name) {
  std::call_once(opened_, [this] { open(); });
  if (handle_ == nullptr) return nullptr;
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) log::error(kTarget, "{} has no function {}", soname_, name);
  return address;
}

std::string OnDemandLibrary::open_error() const {
  std::lock_guard lock(mu_);
  return open_error_;
}

}  // namespace korva::ondemand
