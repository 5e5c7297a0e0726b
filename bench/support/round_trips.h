#pragma once
// Counts the round trips a piece of store code makes, from libpq's own
// protocol trace: every ReadyForQuery the server sends ends one exchange
// (a simple query, or an extended-protocol run up to its Sync, which is
// how a pipelined batch travels). Every connection of the pool is traced,
// so it does not matter which one the code borrows.
//
//   RoundTripCounter counter(db.pool());
//   db.UpsertVideos(...);
//   int n = counter.Stop();
#include <cstdio>
#include <string>
#include <vector>

#include "db/pg.h"

namespace velmora::bench {

class RoundTripCounter {
 public:
  // Opens every connection the pool may hand out and starts tracing them.
  explicit RoundTripCounter(db::Pool& pool);
  ~RoundTripCounter();
  RoundTripCounter(const RoundTripCounter&) = delete;
  RoundTripCounter& operator=(const RoundTripCounter&) = delete;

  // Stops tracing; returns the exchanges seen since the start.
  int Stop();
  // The protocol messages the client sent (one line each), for a report.
  const std::vector<std::string>& sent() const { return sent_; }

 private:
  void SetTrace(bool on);
  db::Pool& pool_;
  char* buf_ = nullptr;
  size_t len_ = 0;
  FILE* trace_ = nullptr;
  bool stopped_ = false;
  std::vector<std::string> sent_;
};

}  // namespace velmora::bench
