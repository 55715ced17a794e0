#pragma once
// The HTTP library, loaded on first use: the tools that never speak HTTP start
// without mapping it and the thirty-odd libraries it pulls in.
#include <curl/curl.h>

#include <string>

namespace zs {

struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
  CURLSHcode (*share_cleanup)(CURLSH*);
  const char* (*share_strerror)(CURLSHcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// The library's entry points, loaded and initialised once; null with `error`
// set when it cannot be loaded.
const CurlApi* curl_api(std::string* error);

}  // namespace zs
