// Shared libraries that only some paths of the program use (HTTP for
// downloads, SHA-256 for their check, the sound server for recording, audio
// decoding), opened the first time one of their functions is called.
//
// Every process started from the executable, the speech worker included, would
// otherwise map these libraries and their dependency trees and resolve their
// symbols before main(): tens of milliseconds per start. The files in this
// folder define the functions the program calls under the libraries' own names,
// so callers include the libraries' headers and call them as usual; each
// definition looks its real function up on first use and forwards to it. The
// executable therefore names none of these libraries as a dependency.
//
// When a library cannot be opened, its forwarding functions answer the way the
// library reports a failure (a null handle, an error code) and the reason is
// logged once.
#pragma once

#include <mutex>
#include <string>

namespace korva::ondemand {

class OnDemandLibrary {
 public:
  explicit OnDemandLibrary(std::string soname) : soname_(std::move(soname)) {}
  OnDemandLibrary(const OnDemandLibrary&) = delete;
  OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;

  // The address of `name`, opening the library on the first call; null when
  // the library cannot be opened or lacks the symbol.
  void* symbol(const char* name);

  template <class Function>
  Function function(const char* name) {
    return reinterpret_cast<Function>(symbol(name));
  }

  const std::string& soname() const { return soname_; }
  // Why the library could not be opened (empty while it could, or before the
  // first call).
  std::string open_error() const;

 private:
  void open();

  const std::string soname_;
  std::once_flag opened_;
  void* handle_ = nullptr;
  mutable std::mutex mu_;
  std::string open_error_;
};

}  // namespace korva::ondemand

// Defines `name` with the given parameter list; the first call looks the real
// function up in `library` (an expression yielding an OnDemandLibrary&), and
// every call forwards `args` to it, or returns `fallback` when it is missing.
#define KORVA_ONDEMAND_FUNCTION(library, fallback, ret, name, params, args)                       \
  extern "C" ret name params {                                                                     \
    static const auto real = (library).function<ret(*) params>(#name);                             \
    if (real == nullptr) return fallback;                                                          \
    return real args;                                                                              \
  }

// The same for a function that returns nothing: a missing one does nothing.
#define KORVA_ONDEMAND_VOID_FUNCTION(library, name, params, args)                                 \
  extern "C" void name params {                                                                    \
    static const auto real = (library).function<void(*) params>(#name);                            \
    if (real != nullptr) real args;                                                                \
  }
