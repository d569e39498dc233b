// libcurl, for model downloads and the online services: the functions the
// program calls, opened on the first one. A missing library makes handles null and calls fail with
// CURLE_FAILED_INIT.
#include <curl/curl.h>

#include "ondemand/curl_variadic.h"
#include "ondemand/library.h"

namespace {

// The libcurl handle, a function-local static built on the first call. It is shared by every curl_
// wrapper below and by the three lookups at the end that serve the variadic calls.
korva::ondemand::OnDemandLibrary& curl_library() {
  // Named by KORVA_SONAME_CURL and kept until exit, so the function pointers cached from it stay
  // valid.
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_CURL);
  return library;
}

}  // namespace

// When the library cannot be had, this answers CURLE_FAILED_INIT. curl_easy_perform and the C
// setopt and getinfo wrappers answer the same code, so download and service code meet one failure
// code throughout. The strerror wrappers then give their fixed message.
KORVA_ONDEMAND_FUNCTION(curl_library(), CURLE_FAILED_INIT, CURLcode, curl_global_init, (long flags), (flags))
KORVA_ONDEMAND_FUNCTION(curl_library(), nullptr, CURL*, curl_easy_init, (void), ())
KORVA_ONDEMAND_VOID_FUNCTION(curl_library(), curl_easy_cleanup, (CURL * handle), (handle))
KORVA_ONDEMAND_FUNCTION(curl_library(), CURLE_FAILED_INIT, CURLcode, curl_easy_perform, (CURL * handle), (handle))
KORVA_ONDEMAND_FUNCTION(curl_library(), "libcurl could not be loaded", const char*, curl_easy_strerror, (CURLcode code),
                        (code))
KORVA_ONDEMAND_FUNCTION(curl_library(), nullptr, CURLM*, curl_multi_init, (void), ())
KORVA_ONDEMAND_FUNCTION(curl_library(), CURLM_INTERNAL_ERROR, CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))
KORVA_ONDEMAND_FUNCTION(curl_library(), CURLM_INTERNAL_ERROR, CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* easy),
                        (multi, easy))
KORVA_ONDEMAND_FUNCTION(curl_library(), CURLM_INTERNAL_ERROR, CURLMcode, curl_multi_remove_handle,
                        (CURLM * multi, CURL* easy), (multi, easy))
KORVA_ONDEMAND_FUNCTION(curl_library(), CURLM_INTERNAL_ERROR, CURLMcode, curl_multi_perform,
                        (CURLM * multi, int* running), (multi, running))
KORVA_ONDEMAND_FUNCTION(curl_library(), CURLM_INTERNAL_ERROR, CURLMcode, curl_multi_poll,
                        (CURLM * multi, struct curl_waitfd* extra, unsigned int extra_count, int timeout_ms,
                         int* ret),
                        (multi, extra, extra_count, timeout_ms, ret))
KORVA_ONDEMAND_FUNCTION(curl_library(), CURLM_INTERNAL_ERROR, CURLMcode, curl_multi_wakeup, (CURLM * multi), (multi))
KORVA_ONDEMAND_FUNCTION(curl_library(), nullptr, CURLMsg*, curl_multi_info_read, (CURLM * multi, int* queued),
                        (multi, queued))

KORVA_ONDEMAND_VOID_FUNCTION(curl_library(), curl_free, (void* p), (p))
KORVA_ONDEMAND_FUNCTION(curl_library(), nullptr, struct curl_slist*, curl_slist_append,
                        (struct curl_slist * list, const char* data), (list, data))
KORVA_ONDEMAND_VOID_FUNCTION(curl_library(), curl_slist_free_all, (struct curl_slist * list), (list))
KORVA_ONDEMAND_FUNCTION(curl_library(), nullptr, CURLSH*, curl_share_init, (void), ())
KORVA_ONDEMAND_FUNCTION(curl_library(), CURLSHE_NOT_BUILT_IN, CURLSHcode, curl_share_cleanup, (CURLSH * share),
                        (share))
KORVA_ONDEMAND_FUNCTION(curl_library(), nullptr, CURLU*, curl_url, (void), ())
KORVA_ONDEMAND_VOID_FUNCTION(curl_library(), curl_url_cleanup, (CURLU * handle), (handle))
KORVA_ONDEMAND_FUNCTION(curl_library(), CURLUE_OUT_OF_MEMORY, CURLUcode, curl_url_get,
                        (CURLU * handle, CURLUPart what, char** part, unsigned int flags), (handle, what, part, flags))
KORVA_ONDEMAND_FUNCTION(curl_library(), CURLUE_OUT_OF_MEMORY, CURLUcode, curl_url_set,
                        (CURLU * handle, CURLUPart what, const char* part, unsigned int flags),
                        (handle, what, part, flags))
KORVA_ONDEMAND_FUNCTION(curl_library(), "libcurl could not be loaded", const char*, curl_url_strerror, (CURLUcode code),
                        (code))

// The variadic option and information calls are defined in curl_variadic.c:
// they read their argument after an enum-typed parameter, which C allows and
// C++ does not (the enum promotes to another type there). These hand it the
// real functions.
extern "C" korva_curl_setopt_function korva_curl_real_setopt(void) {
  // Looked up once: the static keeps the first result for the life of the process, so later
  // curl_easy_setopt calls pay no lookup. A null from a failed lookup is kept as well, and
  // curl_easy_setopt then answers CURLE_FAILED_INIT.
  static const auto real = curl_library().function<korva_curl_setopt_function>("curl_easy_setopt");
  return real;
}

// Same caching for curl_share_setopt, which answers CURLSHE_NOT_BUILT_IN when this gives null.
extern "C" korva_curl_share_setopt_function korva_curl_real_share_setopt(void) {
  static const auto real = curl_library().function<korva_curl_share_setopt_function>("curl_share_setopt");
  return real;
}

// curl_easy_getinfo reads its one pointer argument and hands it straight to this function. A null
// here makes it answer CURLE_FAILED_INIT without reading on.
extern "C" korva_curl_getinfo_function korva_curl_real_getinfo(void) {
  static const auto real = curl_library().function<korva_curl_getinfo_function>("curl_easy_getinfo");
  return real;
}
