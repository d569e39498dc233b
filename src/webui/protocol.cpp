/*
 * Answers the web view's custom-scheme requests. serve_page turns a request address into a
 * normalised key and looks it up in Assets, falling back to an .html file, a directory index and
 * then the root index.html. It labels the bytes with a content type and gives HTML pages a
 * Content-Security-Policy built from their script and style hashes. serve_recording maps a
 * percent-encoded absolute path onto a file that must lie inside the recordings directory,
 * optionally truncated by a head query parameter. Failures become short plain-text responses.
 */
#include "webui/protocol.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "base/log.h"

namespace korva::webui {

namespace {

constexpr std::string_view kTarget = "korva_shell::protocol";

std::string_view extension(std::string_view key) {
  // Only a dot after the last '/' counts: "a.d/file" has no extension, "x.tar.gz" gives "gz", and
  // a trailing dot gives an empty one.
  std::size_t slash = key.find_last_of('/');
  std::size_t dot = key.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Response plain(int status, std::string_view text) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain");
  r.body = text;
  return r;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a URL path; nullopt for a broken escape or a NUL byte.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // An escape needs two more characters, so "%4" at the end is rejected; '+' is kept as it is.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // This check runs after decoding, so a literal NUL and "%00" both reject the path, while "%2F"
    // still decodes to '/'.
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

// The whole file, or nullopt when it cannot be read.
// The whole file, or its first `limit` bytes when it is longer.
std::optional<std::string> read_file(const std::filesystem::path& path,
                                     std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in.is_open()) return std::nullopt;
  // The stream was opened at the end, so tellg gives the length. A limit above it changes nothing,
  // and an empty file yields an empty string.
  std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  const std::size_t length = std::min(static_cast<std::size_t>(size), limit);
  std::string data(length, '\0');
  in.seekg(0);
  if (!in.read(data.data(), static_cast<std::streamsize>(length))) return std::nullopt;
  return data;
}

// Whether `path` lies strictly below `root`; both canonical.
bool strictly_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Compares whole components: with root /r/rec, /r/rec/a.wav is inside, /r/rec itself is not
  // because nothing is left over, and /r/recs/a.wav is not because "recs" differs from "rec".
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the empty name after a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();
}

}  // namespace

std::string_view Response::header(std::string_view name) const {
  // Returns the first header whose name matches exactly, case included; a missing header and an
  // empty value both give an empty view.
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

std::string_view request_path(std::string_view request) {
  // Query and fragment are cut first, so a "://" inside them is never taken for a scheme.
  std::size_t cut = request.find_first_of("?#");
  std::string_view path = request.substr(0, cut);
  // "scheme://authority" in front of the path.
  std::size_t sep = path.find("://");
  if (sep != std::string_view::npos && sep > 0) {
    bool scheme = true;
    for (std::size_t i = 0; i < sep; ++i) {
      char c = path[i];
      bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
      // A scheme is a letter followed by letters, digits, '+', '-' or '.'; any other text is
      // treated as a path already and returned whole.
      if (!(alpha || (i > 0 && other))) scheme = false;
    }
    if (scheme) {
      std::size_t slash = path.find('/', sep + 3);
      return slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
  }
  return path;
}

std::string page_key(std::string_view path) {
  std::string key;
  std::size_t i = 0;
  // Splits on both kinds of slash and drops empty and "." parts but keeps "..": "a//./b\c" becomes
  // "/a/b/c", and an empty path becomes "/". The <= lets the loop take the last part after the
  // final separator.
  while (i <= path.size()) {
    std::size_t end = path.find_first_of("/\\", i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    i = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

std::string content_type(std::string_view key, std::string_view bytes) {
  std::string ext = ascii_lower(extension(key));
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  // The extension decides HTML, script and CSS. For anything else the leading bytes are checked
  // before the extension table, so a .json file that starts with the PNG signature is served as
  // image/png.
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
  };
  if (starts("wOF2") || starts("wOFF")) return "application/font-woff";
  if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kByName = {{
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"md", "text/markdown"},
      {"wasm", "application/wasm"},
      {"ico", "image/x-icon"},
  }};
  for (const auto& [name, type] : kByName)
    if (ext == name) return std::string(type);
  return "application/octet-stream";
}

std::string content_security_policy(std::span<const CspHash> hashes) {
  std::string scripts = "'self'";
  std::string styles = "'self'";
  for (const CspHash& h : hashes) {
    // Any kind other than Script goes to style-src. Each source follows 'self' after a space, as
    // in "script-src 'self' <source>".
    std::string& list = h.kind == HashKind::Script ? scripts : styles;
    list += ' ';
    list += h.source;
  }
  // Recordings come from the asset protocol: fetched (connect-src) and played
  // from a blob: address, as the web engine's media player loads no custom
  // scheme. Small images and fonts may be inlined by the front-end build as
  // data: addresses.
  return fmt::format(
      "default-src 'self'; script-src {}; style-src {}; img-src 'self' asset: data: blob:; "
      "media-src 'self' asset: blob:; font-src 'self' data:; connect-src 'self' asset:; object-src 'none'; "
      "base-uri 'none'; frame-ancestors 'none'",
      scripts, styles);
}

Response serve_page(const Assets& assets, std::string_view request) {
  std::string_view raw = request_path(request);
  std::string path = raw.empty() ? std::string("index.html") : std::string(raw.starts_with('/') ? raw.substr(1) : raw);
  // For "/settings" the keys tried are "/settings", "/settings.html", "/settings/index.html" and
  // "/index.html". The last one makes unknown addresses load the root page, so 404 is returned
  // only when index.html is missing too.
  const std::array<std::string, 4> tries = {path, path + ".html", path + "/index.html", "index.html"};
  for (std::size_t i = 0; i < tries.size(); ++i) {
    std::string key = page_key(tries[i]);
    std::optional<std::string> bytes = assets.get(key);
    if (!bytes) continue;
    if (i > 0) log::debug(kTarget, "asset `{}` not found; fallback to {}", path, key);
    Response r;
    std::string type = content_type(key, *bytes);
    r.headers.emplace_back("Content-Type", type);
    if (type == "text/html") {
      std::vector<CspHash> hashes = assets.page_hashes(key);
      r.headers.emplace_back("Content-Security-Policy", content_security_policy(hashes));
    }
    r.body = std::move(*bytes);
    return r;
  }
  return plain(404, "Not Found");
}

namespace {

// The value of `head` in the request's query: none when the query has no
// such parameter, 0 when its value is not a count from 1 to kRecordingHeadMax.
std::optional<std::size_t> head_parameter(std::string_view request) {
  std::size_t mark = request.find_first_of("?#");
  if (mark == std::string_view::npos || request[mark] == '#') return std::nullopt;
  std::string_view query = request.substr(mark + 1);
  query = query.substr(0, query.find('#'));
  std::optional<std::size_t> head;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (!pair.starts_with("head=")) continue;
    std::string_view digits = pair.substr(5);
    std::size_t value = 0;
    // Six digits at most keep the value below a million, so it cannot overflow. An empty,
    // non-numeric or out-of-range value gives 0, and a later head= replaces an earlier one.
    bool valid = !digits.empty() && digits.size() <= 6;
    for (char c : digits) {
      if (c < '0' || c > '9') valid = false;
      else value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    head = valid && value >= 1 && value <= kRecordingHeadMax ? value : 0;
  }
  return head;
}

Response find_recording(const std::filesystem::path& recordings_dir, std::string_view request) {
  std::optional<std::size_t> head = head_parameter(request);
  // An absent head compares unequal to 0, so only an invalid head gets 400.
  if (head == 0u) return plain(400, "Bad Request");
  std::string_view raw = request_path(request);
  if (raw.starts_with('/')) raw.remove_prefix(1);
  std::optional<std::string> decoded = percent_decode(raw);
  // After the leading slash is dropped, the decoded rest must itself be absolute:
  // "/%2Fhome%2Fu%2Fa.wav" becomes "/home/u/a.wav".
  if (!decoded || decoded->empty() || decoded->front() != '/') return plain(403, "Forbidden");
  std::error_code ec;
  // canonical needs the file to exist and resolves links and "..", so the containment check below
  // sees the real location. Every failure from here on answers 403 rather than 404.
  std::filesystem::path file = std::filesystem::canonical(*decoded, ec);
  if (ec) return plain(403, "Forbidden");
  std::filesystem::path root = std::filesystem::canonical(recordings_dir, ec);
  if (ec || !strictly_inside(file, root) || !std::filesystem::is_regular_file(file, ec)) return plain(403, "Forbidden");
  // With head set, the body is only the first head bytes; a shorter file is sent whole.
  std::optional<std::string> body = head ? read_file(file, *head) : read_file(file);
  if (!body) return plain(403, "Forbidden");
  Response r;
  // The type comes from the lowered extension alone, so ".WAV" is also served as audio/wav.
  r.headers.emplace_back("Content-Type", ascii_lower(file.extension().string()) == ".wav" ? "audio/wav"
                                                                                          : "application/octet-stream");
  r.body = std::move(*body);
  return r;
}

}  // namespace

Response serve_recording(const std::filesystem::path& recordings_dir, std::string_view request) {
  Response r = find_recording(recordings_dir, request);
  // The pages read the answer, a refusal included, with fetch from their own
  // origin; exactly that origin is allowed, never "*".
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
  return r;
}

}  // namespace korva::webui
