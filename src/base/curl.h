#pragma once
// The pieces every libcurl client of the program shares: one global
// initialisation, owning handles, an easy handle attached to a multi
// handle for one transfer, and the list of hosts that never go through a
// proxy.
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace velmora::curl {

inline void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// A multi handle that owns one easy handle for the length of a transfer.
class Attached {
 public:
  Attached(CURLM* m, CURL* e) : m_(m), e_(e) { curl_multi_add_handle(m_, e_); }
  ~Attached() { curl_multi_remove_handle(m_, e_); }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  CURLM* m_;
  CURL* e_;
};

// Loopback addresses never go through a proxy (as browsers and most HTTP
// stacks do), whatever the proxy variables of the environment say.
inline std::string NoProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(name); v && *v) {
      list += ',';
      list += v;
      break;
    }
  }
  return list;
}

}  // namespace velmora::curl
