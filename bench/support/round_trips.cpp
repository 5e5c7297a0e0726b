/*
 * Turns libpq's trace text into numbers. The constructor points the pool's connections at one
 * in-memory stream; Stop detaches them, then splits the text into lines, counting the server's
 * ReadyForQuery and keeping the client's messages.
 */
#include "round_trips.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <sstream>

#include "bench_cluster.h"

namespace velmora::bench {

RoundTripCounter::RoundTripCounter(db::Pool& pool) : pool_(pool) {
  trace_ = open_memstream(&buf_, &len_);
  SetTrace(true);
}

RoundTripCounter::~RoundTripCounter() {
  // The pool outlives this object, so its connections must let go of trace_ before fclose.
  if (!stopped_) Stop();
  if (trace_) fclose(trace_);
  std::free(buf_);
}

// Borrowing the pool's maximum at once opens (or finds) every connection
// it will ever hand out.
void RoundTripCounter::SetTrace(bool on) {
  std::vector<db::Lease> leases;
  for (int i = 0; i < pool_.stats().max; ++i) {
    auto lease = pool_.Acquire(SetupContext());
    if (!lease) Die("round-trip counter", lease.error());
    leases.push_back(std::move(*lease));
  }
  for (auto& lease : leases) {
    if (on) {
      PQtrace(lease->raw(), trace_);
      PQsetTraceFlags(lease->raw(), PQTRACE_SUPPRESS_TIMESTAMPS);
    } else {
      PQuntrace(lease->raw());
    }
  }
}

int RoundTripCounter::Stop() {
  SetTrace(false);
  stopped_ = true;
  // open_memstream brings buf_ and len_ up to date only on a flush or close, so they are read
  // after this.
  fflush(trace_);
  std::istringstream in(std::string(buf_, len_));
  int exchanges = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("B\t", 0) == 0 && line.find("\tReadyForQuery") != std::string::npos) ++exchanges;
    if (line.rfind("F\t", 0) == 0) sent_.push_back(line.size() > 160 ? line.substr(0, 160) + "…" : line);
  }
  return exchanges;
}

}  // namespace velmora::bench
