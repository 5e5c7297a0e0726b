// Times bridge calls against a running program: exchanges the printed
// one-time address for the session cookie, then calls one method many times
// over one kept-alive connection and prints the median and tail latencies.
//
//   bench_bridge_roundtrip 'http://127.0.0.1:PORT/?k=TOKEN' [calls] [method]
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [calls] [method]\n", argv[0]);
    return 2;
  }
  std::string url = argv[1];
  int calls = argc > 2 ? std::stoi(argv[2]) : 5000;
  std::string method = argc > 3 ? argv[3] : "GetStatus";

  auto scheme_end = url.find("://");
  // With the scheme http the separator is at 4, so the search starts at 7, past its two slashes.
  // The URL needs a slash after the port, or the substr for the path throws.
  auto path_start = url.find('/', scheme_end + 3);
  std::string origin = url.substr(0, path_start);
  std::string path = url.substr(path_start);

  httplib::Client cli(origin);
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  // The client does not follow redirects by default, so the 303 itself, which carries the cookie,
  // is seen here.
  auto res = cli.Get(path);
  if (!res || res->status != 303) {
    std::fprintf(stderr, "token exchange failed (%d)\n", res ? res->status : -1);
    return 1;
  }
  std::string cookie = res->get_header_value("Set-Cookie");
  // Drops attributes such as Path and keeps name=value; without a semicolon the whole header
  // stays.
  cookie = cookie.substr(0, cookie.find(';'));
  httplib::Headers headers = {{"Cookie", cookie}};

  std::vector<double> us;
  us.reserve(calls);
  // The first 100 calls warm up the connection and are not recorded, though a failure among them
  // still ends the run.
  for (int i = 0; i < calls + 100; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = cli.Post("/api/" + method, headers, "[]", "application/json");
    auto t1 = std::chrono::steady_clock::now();
    if (!r || r->status != 200 || r->body.find("\"result\"") == std::string::npos) {
      std::fprintf(stderr, "call failed: %s\n", r ? r->body.c_str() : "no reply");
      return 1;
    }
    if (i >= 100) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(us.begin(), us.end());
  // Truncates to a lower rank: for 5000 samples, 0.99 * 4999 gives index 4949. At least one sample
  // is needed.
  auto at = [&](double q) { return us[static_cast<size_t>(q * (us.size() - 1))]; };
  std::printf("%s round trip over %d calls: median %.1f µs, p90 %.1f µs, p99 %.1f µs, max %.1f µs\n",
              method.c_str(), calls, at(0.5), at(0.9), at(0.99), us.back());
  return 0;
}
