/*
 * Builds a conversation key from a window's executable path and caption. app_name reduces the path
 * to a bare file name, and clean_title normalises the caption. Cleaning removes invisible
 * characters and extra spaces, leading notification marks and unread counters. It then splits the
 * caption on spaced separators and drops end segments that name the owning app or a known app. The
 * id joins both parts, lower-cased, with "|".
 */
#include "crosslang/conversation_key.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.h"

namespace korva::crosslang {

namespace {

// Names removed from the ends of a title, compared whole.
constexpr std::array<std::string_view, 27> kKnownAppNames{
    "arc",        "edge",     "mail",     "slack",         "teams",          "brave",           "opera",
    "signal",     "chrome",   "safari",   "discord",       "firefox",        "vivaldi",         "notepad",
    "outlook",    "whatsapp", "telegram", "chromium",      "messages",       "messenger",       "bloc-notes",
    "thunderbird", "google chrome", "microsoft edge", "microsoft teams", "mozilla firefox", "telegram desktop"};

// Characters that show nothing but would change the id.
constexpr std::array<std::string_view, 7> kInvisible{"\u200B", "\u200C", "\u200D", "\u200E",
                                                     "\u200F", "\u2060", "\uFEFF"};

// The four patterns, compiled once and shared by every thread.
struct TitlePatterns {
  text::Regex whitespace = text::Regex::must(R"(\s+)");
  text::Regex leading_mark =
      text::Regex::must(R"(^(?:\(\d+\+?\)|\[\d+\+?\]|[•●○◉*!]|\p{Extended_Pictographic}\u{FE0F}?)\s*)");
  text::Regex unread_count = text::Regex::must(R"(\s*(?:\(\d+\+?\)|\[\d+\+?\]))");
  text::Regex separator = text::Regex::must(R"(\s+[-|—–·]\s+)");
};

const TitlePatterns& patterns() {
  // A function-local static is built once, on first use, and that initialisation is thread-safe.
  static const TitlePatterns p;
  return p;
}

std::string remove_invisible(std::string s) {
  for (std::string_view c : kInvisible) {
    // The search resumes at the same offset, because erasing shifts the following text there.
    for (std::size_t at = s.find(c); at != std::string::npos; at = s.find(c, at)) s.erase(at, c.size());
  }
  return s;
}

std::string app_name(std::string_view path) {
  std::size_t slash = path.find_last_of("\\/");
  std::string name = text::trim(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // Only one ending is removed, matched in any case: "C:\Apps\Slack.EXE" gives "Slack".
  if (name.size() >= 4) {
    std::string ending = text::ascii_lower(std::string_view(name).substr(name.size() - 4));
    if (ending == ".exe" || ending == ".app") name.resize(name.size() - 4);
  }
  return text::trim(name);
}

struct Segment {
  std::string separator;  // the separator text before it; empty for the first
  std::string text;
};

std::string clean_title(std::string title, const std::string& app_lower) {
  const TitlePatterns& p = patterns();
  title = p.whitespace.replace_all(text::trim(remove_invisible(std::move(title))), " ");
  // Repeated marks are peeled one by one: "(3) • Alice" becomes "• Alice", then "Alice". An empty
  // match also stops the loop, so it cannot spin.
  for (;;) {
    auto mark = p.leading_mark.find(title);
    if (!mark || mark->end == mark->begin) break;
    title.erase(mark->begin, mark->end - mark->begin);
  }
  // Counters anywhere in the title go, e.g. "Alice (2)" becomes "Alice".
  title = text::trim(p.unread_count.replace_all(title, ""));

  std::vector<Segment> segments;
  std::size_t from = 0;
  std::string separator;
  // "Alice - Slack" splits into ("", "Alice") and (" - ", "Slack").
  for (const text::Match& m : p.separator.find_all(title)) {
    segments.push_back({std::move(separator), title.substr(from, m.begin - from)});
    separator = title.substr(m.begin, m.end - m.begin);
    from = m.end;
  }
  segments.push_back({std::move(separator), title.substr(from)});

  while (segments.size() > 1 && is_app_name_segment(segments.back().text, app_lower)) segments.pop_back();
  while (segments.size() > 1 && is_app_name_segment(segments.front().text, app_lower)) {
    segments.erase(segments.begin());
    // The new first segment loses its separator, so the joined title does not start with " - ".
    segments.front().separator.clear();
  }
  if (segments.size() == 1 && text::to_lower(text::trim(segments.front().text)) == app_lower) return {};

  std::string joined;
  for (const Segment& s : segments) joined += s.separator + text::trim(s.text);
  return p.whitespace.replace_all(text::trim(joined), " ");
}

}  // namespace

bool is_app_name_segment(std::string_view segment, std::string_view app_lower) {
  std::string name = text::to_lower(text::trim(segment));
  // An empty segment never matches, even when app_lower is empty because the path was empty.
  if (name.empty()) return false;
  if (name == app_lower) return true;
  return std::find(kKnownAppNames.begin(), kKnownAppNames.end(), name) != kKnownAppNames.end();
}

ConversationKey conversation_key(const TargetWindow& window) {
  ConversationKey key;
  key.app = app_name(window.executable_path);
  std::string app_lower = text::to_lower(key.app);
  key.title = clean_title(window.title, app_lower);
  // App "Slack" with title "Alice" gives "slack|alice".
  key.id = app_lower + "|" + text::to_lower(key.title);
  return key;
}

}  // namespace korva::crosslang
