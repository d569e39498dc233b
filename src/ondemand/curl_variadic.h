/* The real libcurl functions behind the variadic calls, looked up (once) by
   curl.cpp and forwarded to by curl_variadic.c; null when libcurl cannot be
   opened. Read by C and C++. */
#ifndef KORVA_ONDEMAND_CURL_VARIADIC_H
#define KORVA_ONDEMAND_CURL_VARIADIC_H

#include <curl/curl.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef CURLcode (*korva_curl_setopt_function)(CURL*, CURLoption, ...);
typedef CURLSHcode (*korva_curl_share_setopt_function)(CURLSH*, CURLSHoption, ...);
typedef CURLcode (*korva_curl_getinfo_function)(CURL*, CURLINFO, ...);

korva_curl_setopt_function korva_curl_real_setopt(void);
korva_curl_share_setopt_function korva_curl_real_share_setopt(void);
korva_curl_getinfo_function korva_curl_real_getinfo(void);

#ifdef __cplusplus
}
#endif

#endif
