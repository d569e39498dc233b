// CLD2, for the language of a transcript's text: the three functions the
// detector calls, opened on the first one. They are C++ functions, looked up
// by their mangled names. A missing library detects nothing: an unknown
// language, reported unreliable.
#include <cstdio>  // cld2's headers use it without including it

#include <cld2/internal/lang_script.h>
#include <cld2/public/compact_lang_det.h>

#include "ondemand/library.h"

namespace {

korva::ondemand::OnDemandLibrary& cld2_library() {
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_CLD2);
  return library;
}

}  // namespace

namespace CLD2 {

const char* LanguageCode(Language lang) {
  static const auto real = cld2_library().function<const char* (*)(Language)>("_ZN4CLD212LanguageCodeENS_8LanguageE");
  return real != nullptr ? real(lang) : "un";
}

int LanguageCloseSet(Language lang) {
  static const auto real = cld2_library().function<int (*)(Language)>("_ZN4CLD216LanguageCloseSetENS_8LanguageE");
  return real != nullptr ? real(lang) : 0;
}

Language ExtDetectLanguageSummaryCheckUTF8(const char* buffer, int buffer_length, bool is_plain_text,
                                           const CLDHints* cld_hints, int flags, Language* language3, int* percent3,
                                           double* normalized_score3, ResultChunkVector* resultchunkvector,
                                           int* text_bytes, bool* is_reliable, int* valid_prefix_bytes) {
  using Detect = Language (*)(const char*, int, bool, const CLDHints*, int, Language*, int*, double*,
                              ResultChunkVector*, int*, bool*, int*);
  static const auto real = cld2_library().function<Detect>(
      "_ZN4CLD233ExtDetectLanguageSummaryCheckUTF8EPKcibPKNS_8CLDHintsEiPNS_8LanguageEPiPdPSt6vectorINS_"
      "11ResultChunkESaISA_EES7_PbS7_");
  if (real != nullptr) {
    return real(buffer, buffer_length, is_plain_text, cld_hints, flags, language3, percent3, normalized_score3,
                resultchunkvector, text_bytes, is_reliable, valid_prefix_bytes);
  }
  for (int i = 0; i < 3; ++i) {
    if (language3 != nullptr) language3[i] = UNKNOWN_LANGUAGE;
    if (percent3 != nullptr) percent3[i] = 0;
    if (normalized_score3 != nullptr) normalized_score3[i] = 0.0;
  }
  if (text_bytes != nullptr) *text_bytes = buffer_length;
  if (is_reliable != nullptr) *is_reliable = false;
  if (valid_prefix_bytes != nullptr) *valid_prefix_bytes = buffer_length;
  return UNKNOWN_LANGUAGE;
}

}  // namespace CLD2
