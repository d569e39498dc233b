/*
 * Decides whether a transcript is Chinese and rewrites it in the script the user chose, through
 * OpenCC. chinese_conversion_kind classifies the text from its language evidence and its
 * characters, and chinese_config_name turns script and kind into one of four configuration file
 * names. ChineseConverters keeps one converter per configuration, each opened on first use and
 * kept. convert_chinese_script chains the name lookup and the conversion, by default with the
 * process-wide converters. Whenever a converter cannot be opened or used, the text comes back
 * unchanged.
 */
#include "transcription/chinese_script.h"

#include <opencc/opencc.h>

#include <algorithm>

#include "base/log.h"
#include "base/text.h"
#include "transcription/unicode_chars.h"

namespace korva::transcription {

namespace {

constexpr std::string_view kLogTarget = "korva_app_lib::chinese_script";

// The order must match slots_, since slot() uses a name's position here as its slot index.
constexpr std::array<std::string_view, 4> kConfigs{"s2tw.json", "s2hk.json", "hk2s.json", "tw2sp.json"};

// Han ideographs: CJK Unified Ideographs with Extension A, the Compatibility Ideographs, and the
// supplementary extensions from Extension B up to 0x3134F.
bool is_han(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x3134F);
}

// Hiragana, Katakana, Katakana phonetic extensions and halfwidth katakana, with U+30FB (the middle
// dot) left out, so that dot alone never marks a text as Japanese.
bool is_kana(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FA) || (c >= 0x30FC && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0xFF66 && c <= 0xFF9F);
}

template <class Pred>
bool any_char(std::string_view s, Pred pred) {
  // chars::next decodes one code point and moves i past it, so the loop always advances.
  for (std::size_t i = 0; i < s.size();) {
    if (pred(chars::next(s, i))) return true;
  }
  return false;
}

// The value opencc_open gives on failure, used as the starting handle so that a slot never opened
// and a slot that failed to open read the same.
opencc_t failed_handle() { return reinterpret_cast<opencc_t>(static_cast<std::intptr_t>(-1)); }

}  // namespace

ChineseTextKind chinese_conversion_kind(std::string_view text, const LanguageEvidence& evidence) {
  std::optional<std::string> code = evidence.language_code();
  std::string primary = code ? text::ascii_lower(primary_subtag(*code)) : std::string();
  // A Korean or Japanese language code wins even over Han characters, because both languages also
  // write Han.
  if (primary.size() == 2 && (primary == "ko" || primary == "ja")) return ChineseTextKind::NotChinese;
  if (!any_char(text, is_han)) return ChineseTextKind::NotChinese;
  // Kana anywhere marks the text as Japanese even when its language is unknown.
  if (any_char(text, is_kana)) return ChineseTextKind::NotChinese;
  return primary == "yue" ? ChineseTextKind::CantoneseText : ChineseTextKind::ChineseText;
}

std::string_view chinese_config_name(ChineseScript script, ChineseTextKind kind) {
  if (kind == ChineseTextKind::NotChinese) return {};
  switch (script) {
    case ChineseScript::AsTranscribed:
      return {};
    case ChineseScript::Simplified:
      // Cantonese text is taken as Hong Kong traditional (hk2s); other Chinese text goes through
      // tw2sp.
      return kind == ChineseTextKind::CantoneseText ? "hk2s.json" : "tw2sp.json";
    case ChineseScript::TraditionalTw:
      return "s2tw.json";
    case ChineseScript::TraditionalHk:
      return "s2hk.json";
  }
  return {};
}

struct ChineseConverters::Slot {
  std::once_flag once;
  opencc_t handle = failed_handle();
  bool open() const { return handle != failed_handle(); }
  ~Slot() {
    if (open()) opencc_close(handle);
  }
};

ChineseConverters::ChineseConverters(std::string config_dir) : config_dir_(std::move(config_dir)) {
  for (auto& s : slots_) s = std::make_unique<Slot>();
}

ChineseConverters::~ChineseConverters() = default;

ChineseConverters& ChineseConverters::process_wide() {
  // Kept for the life of the process; never destroyed, so late callers on
  // other threads cannot meet a closed converter.
  static ChineseConverters* converters = new ChineseConverters();
  return *converters;
}

ChineseConverters::Slot* ChineseConverters::slot(std::string_view config_name) {
  auto it = std::find(kConfigs.begin(), kConfigs.end(), config_name);
  if (it == kConfigs.end()) return nullptr;
  Slot* s = slots_[static_cast<std::size_t>(it - kConfigs.begin())].get();
  // Only the first caller opens the converter; callers arriving at the same time wait for it, and
  // a failed open is never tried again.
  std::call_once(s->once, [&] {
    std::string path = config_dir_.empty() ? std::string(config_name) : config_dir_ + "/" + std::string(config_name);
    // The library keeps its last error in one shared place, so opening is
    // done one configuration at a time.
    std::lock_guard lock(open_mutex_);
    s->handle = opencc_open(path.c_str());
    if (!s->open()) {
      const char* why = opencc_error();
      log::error(kLogTarget, "Failed to initialize OpenCC converter: {}", why ? why : "unknown error");
    }
  });
  return s;
}

bool ChineseConverters::available(std::string_view config_name) {
  Slot* s = slot(config_name);
  return s != nullptr && s->open();
}

std::string ChineseConverters::convert(std::string_view config_name, std::string_view text) {
  Slot* s = slot(config_name);
  if (s == nullptr || !s->open()) return std::string(text);
  // The library stops at a NUL character, so each NUL-separated piece is
  // converted on its own.
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    std::size_t nul = text.find('\0', start);
    // For "A\0B" the pieces are "A" and "B", with the NUL written back between them; empty pieces,
    // such as before a leading NUL, are not sent to the library.
    std::string_view piece = text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start);
    if (!piece.empty()) {
      char* converted = opencc_convert_utf8(s->handle, piece.data(), piece.size());
      if (converted == nullptr) {
        // Only text that is not valid UTF-8 gets here; it passes as it came.
        log::warn(kLogTarget, "Chinese script conversion failed; keeping the text as transcribed");
        // The whole input is returned, and any pieces already converted are dropped.
        return std::string(text);
      }
      out += converted;
      opencc_convert_utf8_free(converted);
    }
    if (nul == std::string_view::npos) break;
    out += '\0';
    start = nul + 1;
  }
  return out;
}

std::string convert_chinese_script(std::string_view text, ChineseTextKind kind, ChineseScript script,
                                   ChineseConverters& converters) {
  std::string_view config = chinese_config_name(script, kind);
  if (config.empty()) return std::string(text);
  return converters.convert(config, text);
}

std::string convert_chinese_script(std::string_view text, ChineseTextKind kind, ChineseScript script) {
  return convert_chinese_script(text, kind, script, ChineseConverters::process_wide());
}

}  // namespace korva::transcription
