// libcurl, for model downloads and the online services: the functions the
// program calls, opened on the first one. A missing library makes handles null and calls fail with
// CURLE_FAILED_INIT.
#include <cstdarg>

// The type-checking macros would replace the variadic definitions below.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "ondemand/library.h"

namespace {

korva::ondemand::OnDemandLibrary& curl_library() {
  static korva::ondemand::OnDemandLibrary library(KORVA_SONAME_CURL);
  return library;
}

using SetOption = CURLcode (*)(CURL*, CURLoption, ...);
using GetInfo = CURLcode (*)(CURL*, CURLINFO, ...);
using ShareOption = CURLSHcode (*)(CURLSH*, CURLSHoption, ...);

}  // namespace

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

// The option's number tells the type of its one argument, as libcurl itself
// reads it: below 10000 a long, then object and function pointers, from 30000
// a curl_off_t, from 40000 a blob pointer.
extern "C" CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  static const auto real = curl_library().function<SetOption>("curl_easy_setopt");
  if (real == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = real(handle, option, va_arg(ap, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    result = real(handle, option, va_arg(ap, curl_off_t));
  } else {
    result = real(handle, option, va_arg(ap, void*));
  }
  va_end(ap);
  return result;
}

// Sharing and unsharing name the data as an int; the other options pass a
// function or a pointer.
extern "C" CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  static const auto real = curl_library().function<ShareOption>("curl_share_setopt");
  if (real == nullptr) return CURLSHE_NOT_BUILT_IN;
  va_list ap;
  va_start(ap, option);
  CURLSHcode result;
  if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE) {
    result = real(share, option, va_arg(ap, int));
  } else {
    result = real(share, option, va_arg(ap, void*));
  }
  va_end(ap);
  return result;
}

// Every information item is read through a pointer.
extern "C" CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  static const auto real = curl_library().function<GetInfo>("curl_easy_getinfo");
  if (real == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return real(handle, info, out);
}
