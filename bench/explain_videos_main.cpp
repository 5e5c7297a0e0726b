// Prints EXPLAIN (ANALYZE, BUFFERS) of the statements behind the video list
// for every sort key at page 1 and page 200 over the benchmark data set, to
// check which indexes they use.
//
//   bench_explain_videos [sort]
#include <cstdio>
#include <string>

#include "db/video_list.h"
#include "support/bench_cluster.h"
#include "support/gendata.h"

namespace {

void Explain(velmora::db::DB& db, const std::string& title, velmora::db::Statement st) {
  st.sql = "EXPLAIN (ANALYZE, BUFFERS) " + st.sql;
  auto rows = db.pool().Exec(velmora::bench::SetupContext(), st);
  if (!rows) velmora::bench::Die(title, rows.error());
  std::printf("==== %s\n", title.c_str());
  for (auto row : *rows) std::printf("%s\n", row.Text(0).c_str());
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora;
  auto db = bench::OpenDataSet();
  const char* sorts[] = {"posted", "views", "likes", "comments", "shares", "velocity"};
  bool counted = false;
  for (const char* sort : sorts) {
    if (argc > 1 && std::string(argv[1]) != sort) continue;
    for (int page : {1, 200}) {
      model::VideoFilter f;
      f.Sort = sort;
      f.Page = page;
      f.PageSize = 50;
      db::VideoListQuery q = db::BuildVideoListQuery(f);
      if (!counted) {
        Explain(*db, "count", q.count);
        counted = true;
      }
      Explain(*db, std::string("page: sort ") + sort + ", page " + std::to_string(page), q.page);
    }
  }
  return 0;
}
