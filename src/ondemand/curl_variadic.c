/* libcurl's variadic calls, forwarded to the library opened on demand.
   Written in C: each reads its one argument after an enum-typed parameter,
   which va_start may name in C (the enum keeps its own type through the
   default promotions) but not in C++, where the enum promotes to int and the
   behaviour is undefined. */
#include <stdarg.h>

/* The type-checking macros would replace the definitions below. */
#define CURL_DISABLE_TYPECHECK
#include "ondemand/curl_variadic.h"

/* The option's number tells the type of its one argument, as libcurl itself
   reads it: below 10000 a long, then object and function pointers, from 30000
   a curl_off_t, from 40000 a blob pointer. */
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  korva_curl_setopt_function real = korva_curl_real_setopt();
  if (real == NULL) return CURLE_FAILED_INIT;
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

/* Sharing and unsharing name the data as an int; the other options pass a
   function or a pointer. */
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  korva_curl_share_setopt_function real = korva_curl_real_share_setopt();
  if (real == NULL) return CURLSHE_NOT_BUILT_IN;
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

/* Every information item is read through a pointer. */
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  korva_curl_getinfo_function real = korva_curl_real_getinfo();
  if (real == NULL) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return real(handle, info, out);
}
