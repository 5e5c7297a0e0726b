#pragma once
// CPU time the database server spends for the pool's connections, read from
// /proc for each backend process (Linux, same machine). Unlike wall time it
// hardly depends on what else the machine is doing, so benchmarks on a busy
// machine stay comparable.
//
//   ServerCPU before(db.pool());
//   ... run ...
//   double ms = ServerCPU(db.pool()).ms - before.ms;
#include "db/pg.h"

namespace velmora::bench {

struct ServerCPU {
  // Opens every connection the pool may hand out and sums their backends'
  // user + system time.
  explicit ServerCPU(db::Pool& pool);
  double ms = 0;
};

}  // namespace velmora::bench
