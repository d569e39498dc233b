/*
 * Performs one blocking HTTPS GET with libcurl and returns the whole body, or an UpdateError
 * naming the failure. https_get refuses non-https addresses up front and sets the handle so that
 * the address and every redirect must be https, with peer and host verification. It installs
 * on_body as the write callback, with a Transfer as their shared state. The first body callback
 * runs start, or the call after the transfer does when the body is empty; start reads the status
 * and, for a 2xx answer, reports Content-Length to the started event, after which on_body keeps
 * the bytes and reports each chunk. After the transfer, failures are sorted in this order: a
 * refused protocol, a non-2xx status, then any other curl error.
 */
#include "updater/fetch.h"

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/http_status.h"

namespace korva::updater {

namespace {

// Holds the state shared by https_get and the write callback for one transfer. events points at
// the caller's FetchEvents, which must stay alive until curl_easy_perform returns.
struct Transfer {
  CURL* curl = nullptr;
  const FetchEvents* events = nullptr;
  std::string body;
  // started lets start do its work only once, however many times it is called.
  bool started = false;
  long status = 0;
};

void start(Transfer& t) {
  if (t.started) return;
  t.started = true;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
  // A non-2xx answer fires no started event, but its status stays in t.status so that https_get
  // can report it.
  if (t.status < 200 || t.status >= 300) return;
  curl_off_t length = -1;
  std::optional<std::uint64_t> content_length;
  if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    content_length = static_cast<std::uint64_t>(length);
  if (t.events->started) t.events->started(content_length);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Exceptions must not cross into curl's C code. Any exception from the events or from appending
  // ends the transfer instead, by returning a count other than n.
  try {
    start(t);
    // The body of an error answer is not wanted; stopping ends the transfer.
    if (t.status < 200 || t.status >= 300) return 0;
    t.body.append(data, n);
    if (t.events->chunk) t.events->chunk(n);
  } catch (...) {
    return 0;
  }
  return n;
}

}  // namespace

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  return std::equal(scheme.begin(), scheme.end(), url.begin(),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
}

std::expected<std::string, UpdateError> https_get(const std::string& url, const std::string& accept,
                                                  const FetchOptions& options, const FetchEvents& events) {
  if (!is_https(url))
    return std::unexpected(UpdateError(UpdateError::Kind::InsecureUrl,
                                       fmt::format("refusing to download over an insecure connection: {}", url)));
  static std::once_flag once;
  // curl_global_init is not thread-safe and must run before any handle is made, so call_once
  // guards it.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(UpdateError(UpdateError::Kind::Network, "the HTTP library is not available"));
  std::string accept_header = "Accept: " + accept;
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(curl_slist_append(nullptr, accept_header.c_str()),
                                                             curl_slist_free_all);
  Transfer t;
  t.curl = curl.get();
  t.events = &events;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // https only, for the address and for every redirect it leads to.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
  // NOSIGNAL stops curl from using signals for its timeouts, which a multithreaded program needs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  // With a limit of 1 byte per second, a transfer that stays below it for stall_timeout seconds is
  // aborted, which in practice means one that moves nothing.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);

  CURLcode code = curl_easy_perform(c);
  // When no body byte arrived, either because the transfer failed before the head or because the
  // body was empty, the status has not been read yet.
  if (!t.started) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.status);
  // Because PROTOCOLS_STR and REDIR_PROTOCOLS_STR allow only https, curl reports a redirect to any
  // other scheme as an unsupported protocol.
  if (code == CURLE_UNSUPPORTED_PROTOCOL)
    return std::unexpected(UpdateError(UpdateError::Kind::InsecureUrl,
                                       fmt::format("refusing to follow {} to an address that is not https", url)));
  // The status is checked before the curl code because on_body returns 0 for a non-2xx answer,
  // which makes curl end with a write error; checking the status first reports the server's answer
  // instead. A status of 0 means no answer arrived.
  if (t.status != 0 && (t.status < 200 || t.status >= 300))
    return std::unexpected(
        UpdateError(UpdateError::Kind::Status, fmt::format("the server answered {} for {}", t.status, url)));
  if (code != CURLE_OK) {
    long proxy_code = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &proxy_code);
    // A proxy answer of 300 or more to CONNECT means the proxy refused the tunnel. Otherwise
    // curl's detailed error buffer is preferred over the generic text for the code.
    const std::string why = proxy_code >= 300      ? proxy_refusal_text(proxy_code)
                            : message[0] != '\0' ? std::string(message)
                                                 : std::string(curl_easy_strerror(code));
    return std::unexpected(UpdateError(UpdateError::Kind::Network, fmt::format("downloading {} failed: {}", url, why)));
  }
  start(t);  // an empty body
  return std::move(t.body);
}

}  // namespace korva::updater
