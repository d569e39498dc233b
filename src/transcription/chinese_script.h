// Converting Chinese transcripts to the script the user asked for, with the
// standard OpenCC conversion configurations.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "settings/enums.h"
#include "transcription/language_evidence.h"

namespace korva::transcription {

using settings::ChineseScript;

enum class ChineseTextKind { NotChinese, ChineseText, CantoneseText };

// Whether the text is Chinese to convert, and which kind. Texts under a Korean
// or Japanese language, texts without Han characters and texts with any kana
// are left alone.
ChineseTextKind chinese_conversion_kind(std::string_view text, const LanguageEvidence& evidence);

// The configuration file for a script and kind; empty for no conversion.
std::string_view chinese_config_name(ChineseScript script, ChineseTextKind kind);

// The converters of one configuration directory, each created on first use
// and kept; a configuration that failed to open is logged once and never
// tried again. Safe to use from several threads.
class ChineseConverters {
 public:
  // `config_dir` empty: the conversion library's installed configurations.
  explicit ChineseConverters(std::string config_dir = {});
  ~ChineseConverters();
  ChineseConverters(const ChineseConverters&) = delete;
  ChineseConverters& operator=(const ChineseConverters&) = delete;

  // The text converted with one of the four configurations; a copy when the
  // configuration is not available or the text cannot be converted.
  std::string convert(std::string_view config_name, std::string_view text);
  // Whether the configuration's converter exists (creating it if needed).
  bool available(std::string_view config_name);

  static ChineseConverters& process_wide();

 private:
  struct Slot;
  Slot* slot(std::string_view config_name);
  std::string config_dir_;
  std::array<std::unique_ptr<Slot>, 4> slots_;
  std::mutex open_mutex_;
};

// Converts `text` of the given kind (not NotChinese) as `script` asks, with the
// process-wide converters.
std::string convert_chinese_script(std::string_view text, ChineseTextKind kind, ChineseScript script);
std::string convert_chinese_script(std::string_view text, ChineseTextKind kind, ChineseScript script,
                                   ChineseConverters& converters);

}  // namespace korva::transcription
