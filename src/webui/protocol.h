// The two protocols the windows load from: the page protocol, which serves the
// embedded front end, and the asset protocol, which serves the recordings the
// History page plays. Both answer a request with a complete response.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webui/assets.h"

namespace korva::webui {

// The origin of the application's pages, the only one that may read the
// asset protocol's answers.
inline constexpr std::string_view kPageOrigin = "korva://localhost";

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;

  // The value of header `name` (compared exactly), or empty.
  std::string_view header(std::string_view name) const;
};

// The request's path: the query and fragment (from the first "?" or "#") and
// the origin ("scheme://authority") dropped.
std::string_view request_path(std::string_view request);

// The table key of a path: its components, split at "/" and "\", joined with
// "/" behind a leading "/" ("src/overlay/index.html" gives
// "/src/overlay/index.html", the empty text "/"). Empty and "." components
// go; ".." stays a component like any other, so a key never names anything
// but an entry of the table.
std::string page_key(std::string_view path);

// The content type of a file: pages, scripts and style sheets by the name's
// extension, fonts and images by their first bytes.
std::string content_type(std::string_view key, std::string_view bytes);

// The policy every page is served with: scripts only from the pages' own
// origin, inline styles only with their hashes, no plugins, no <base>, no
// framing. `hashes` are the page's (Assets::page_hashes).
std::string content_security_policy(std::span<const CspHash> hashes);

// Serves a page request: the file of the request's key, else the key with
// ".html", the key with "/index.html" and finally the main page, each fallback
// logged at debug level. A page (text/html) carries the policy above. 404 only
// when the table holds no main page.
Response serve_page(const Assets& assets, std::string_view request);

// The most a request may ask of a recording's start (`?head=N`).
inline constexpr std::size_t kRecordingHeadMax = 65536;

// Serves an asset-protocol request: the request's path, percent-decoded, names
// an absolute file path. Only a regular file inside `recordings_dir` (after
// symbolic links are resolved) is served; every other request is answered 403.
// With `head=N` in the query (N from 1 to kRecordingHeadMax) only the file's
// first N bytes are read and served, so that a page learns a recording's
// length from its header without the whole file; another value of `head` is
// answered 400, other query parameters are ignored.
// Every answer allows the pages' origin (and no other) to read it: the web
// engine's media player cannot load this scheme, so a page fetches the
// recording and plays it from a blob: address.
Response serve_recording(const std::filesystem::path& recordings_dir, std::string_view request);

}  // namespace korva::webui
