// Script analysis against CPython, side by side in one run, on the
// 500-transcript corpus (bench-data/corpus_500.json, made by gen_corpus.py):
//
//  * Ratio per call against difflib.SequenceMatcher(None, a, b).ratio(),
//    on random pairs, on near-duplicate pairs (a transcript and the one it
//    was derived from, both ways) and on pairs of long transcripts; every
//    ratio must be the same double.
//  * BuildGroups of all 500 at 0.95 and 0.80 against a Python clustering
//    written from the same algorithm (bench/analysis_reference.py), plain
//    and with difflib's own cheap bounds; the groups must be identical.
//
//   bench_analysis [corpus.json] [--no-plain]
// --no-plain leaves out the slow plain Python clustering (about a minute).
// Everything runs on one thread; Python runs first, then C++, never both.
// Times are CPU time of the measuring thread on both sides.
#include <algorithm>
#include <bit>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "analysis/cluster.h"
#include "analysis/corpus.h"
#include "analysis/similarity.h"

namespace {

using velmora::analysis::Doc;
using velmora::analysis::Group;
using Pairs = std::vector<std::pair<int, int>>;

// CPU time of this thread: the machine is shared, and the Python side
// measures the same way.
double CpuSeconds() {
  // The thread clock leaves out sleeping and child processes; it has an arbitrary start, so only
  // the difference of two readings on the same thread means anything.
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Takes the first candidate whose shell command can import difflib, judged by exit status 0. An
// empty string means neither worked, which main treats as fatal.
std::string Python() {
  for (const char* p : {"/usr/bin/python3", "python3"}) {
    if (std::system((std::string(p) + " -c 'import difflib' >/dev/null 2>&1").c_str()) == 0) return p;
  }
  return "";
}

// The time per call: `f` over the whole set until at least 0.4 s passed,
// the best of three such rounds (as the Python side does).
template <class F>
double PerCall(const Pairs& pairs, F&& f) {
  double best = 1e9, sink = 0;
  for (int round = 0; round < 3; ++round) {
    size_t calls = 0;
    const double start = CpuSeconds();
    double elapsed = 0;
    // The clock is read only after a full pass, so every pair weighs the same in the average and a
    // round may run well past 0.4 s. The set must not be empty, since the time is divided by the
    // number of calls.
    do {
      for (const auto& [i, k] : pairs) sink += f(i, k);
      calls += pairs.size();
      elapsed = CpuSeconds() - start;
    } while (elapsed < 0.4);
    best = std::min(best, elapsed / static_cast<double>(calls));
  }
  if (sink < 0) std::cerr << sink;  // keeps the calls from being optimised away
  return best;
}

// main compares this array with the reference's groups using ==, so the key names and the order of
// the groups have to match what the Python script writes.
nlohmann::json GroupsJSON(const std::vector<Group>& groups) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& g : groups) {
    out.push_back({{"members", g.Members}, {"rep", g.Rep}, {"total", g.TotalViews}, {"avg", g.AvgViews}});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpus_path = "/work/shared/bench-data/corpus_500.json";
  bool plain = true;
  // Any argument other than --no-plain is taken as the corpus path, and the last one given wins.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--no-plain") plain = false;
    else corpus_path = a;
  }
  std::ifstream f(corpus_path);
  if (!f) {
    std::cerr << "cannot read " << corpus_path << "\n";
    return 2;
  }
  const nlohmann::json corpus = nlohmann::json::parse(f);
  std::vector<std::vector<std::string>> words;
  Pairs near_dup;
  for (const auto& t : corpus["transcripts"]) {
    words.push_back(t["words"].get<std::vector<std::string>>());
    // The source key must be present, null for a transcript that was not derived, because
    // operator[] on a const json cannot add a missing key.
    if (!t["source"].is_null()) {
      const int id = t["id"].get<int>(), src = t["source"].get<int>();
      // Both orders are kept because difflib's ratio can depend on which sequence comes first. The
      // ids are later used as indexes into words, so each must equal the transcript's position in
      // the file.
      near_dup.emplace_back(src, id);
      near_dup.emplace_back(id, src);
    }
  }
  const int n = static_cast<int>(words.size());

  // The fixed seed repeats the same draws on every run; adding or reordering calls to pick changes
  // all the pairs after them.
  std::mt19937_64 rng(20240611);
  auto pick = [&] { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  Pairs random_pairs, long_pairs;
  // Pairs of a transcript with itself are drawn again, while repeated pairs are kept. The loop
  // ends only if the corpus has at least two transcripts.
  while (random_pairs.size() < 2000) {
    int i = pick(), k = pick();
    if (i != k) random_pairs.emplace_back(i, k);
  }
  // Relies on at least two different transcripts of 300 words or more; otherwise no draw is ever
  // accepted.
  while (long_pairs.size() < 300) {
    int i = pick(), k = pick();
    if (i != k && words[i].size() >= 300 && words[k].size() >= 300) long_pairs.emplace_back(i, k);
  }
  // The names serve as keys in the request and in the reply as well as row labels. The sets are
  // held by pointer, so the three vectors must stay alive and in place.
  const std::vector<std::pair<std::string, const Pairs*>> sets = {
      {"random", &random_pairs}, {"near-duplicate", &near_dup}, {"both >= 300 tokens", &long_pairs}};

  std::vector<int64_t> views(n);
  // Spreads the views without order or ties: index 1 gets 8919, index 12 gets 96028, and index 13
  // wraps round to 3944. The factor and the modulus share no divisor, so the first 100003 values
  // are distinct.
  for (int i = 0; i < n; ++i) views[i] = 1000 + (static_cast<int64_t>(i) * 7919) % 100003;
  const double thresholds[] = {0.95, 0.80};

  // ---- Python ---------------------------------------------------------------
  const std::string python = Python();
  if (python.empty()) {
    std::cerr << "python3 not found\n";
    return 2;
  }
  // These thresholds must stay equal to the array above, since the reply's clusters are picked out
  // by comparing the doubles exactly.
  nlohmann::json req{{"corpus", corpus_path}, {"views", views}, {"thresholds", {0.95, 0.80}}};
  req["variants"] = plain ? nlohmann::json{"plain", "bounded"} : nlohmann::json{"bounded"};
  for (const auto& [name, pairs] : sets) {
    // Starting from an explicit array sends an empty set as [] and not as null.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [i, k] : *pairs) list.push_back({i, k});
    req["pair_sets"][name] = list;
  }
  const std::string req_path = "/tmp/vlmr-bench-analysis-req.json";
  const std::string out_path = "/tmp/vlmr-bench-analysis-out.json";
  // The temporary stream is closed at the end of this statement, so the whole request is on disk
  // before the script is started.
  std::ofstream(req_path) << req.dump();
  const std::string script = std::string(VELMORA_SOURCE_DIR) + "/bench/analysis_reference.py";
  std::cout << "running " << python << " " << script << (plain ? " (plain clustering takes a while)" : "")
            << "...\n"
            << std::flush;
  // On failure this returns before the removals below, so the request and whatever the script
  // wrote stay in /tmp.
  if (std::system((python + " " + script + " < " + req_path + " > " + out_path).c_str()) != 0) {
    std::cerr << "python reference failed\n";
    return 1;
  }
  const nlohmann::json py = nlohmann::json::parse(std::ifstream(out_path));
  std::remove(req_path.c_str());
  std::remove(out_path.c_str());

  bool all_same = true;
  std::cout << std::fixed;
  std::cout << "\ncorpus: " << corpus_path << " (" << n << " transcripts), Python " << py["python"].get<std::string>()
            << "\n\nRatio per call (µs of CPU time)\n";
  std::cout << std::left << std::setw(22) << "pairs" << std::right << std::setw(8) << "n" << std::setw(12)
            << "difflib" << std::setw(12) << "Ratio" << std::setw(10) << "speed-up" << std::setw(14)
            << "interned" << std::setw(10) << "speed-up" << std::setw(12) << "identical\n";

  // The spans point into words, which must not be changed from here on. Their order also makes an
  // index mean the same transcript to the comparer as to words.
  std::vector<std::span<const std::string>> lists(words.begin(), words.end());
  velmora::analysis::internal::Corpus interned(lists);
  velmora::analysis::internal::Comparer comparer(interned);
  for (const auto& [name, pairs] : sets) {
    const auto& p = py["pair_sets"][name];
    int same = 0;
    for (size_t x = 0; x < pairs->size(); ++x) {
      const auto [i, k] = (*pairs)[x];
      const double want = std::strtod(p["ratios"][x].get<std::string>().c_str(), nullptr);
      const double got = velmora::analysis::Ratio(words[i], words[k]);
      // Same formula as difflib, twice the matches over the total length: 150 matches between two
      // lists of 200 words give 300 / 400 = 0.75. Doubling is exact, so the division is the only
      // rounding.
      const double via = 2.0 * comparer.Count(i, k) / static_cast<double>(words[i].size() + words[k].size());
      // Compares bit patterns, so no tolerance hides a difference in the last digit. A pair counts
      // only if both C++ ways agree with Python.
      same += std::bit_cast<uint64_t>(got) == std::bit_cast<uint64_t>(want) &&
              std::bit_cast<uint64_t>(via) == std::bit_cast<uint64_t>(want);
    }
    all_same = all_same && same == static_cast<int>(pairs->size());
    const double py_us = p["us_per_call"].get<double>();
    const double cpp_us = 1e6 * PerCall(*pairs, [&](int i, int k) { return velmora::analysis::Ratio(words[i], words[k]); });
    // Times the matching alone: interning was done once when the corpus was built, and the final
    // division is left out.
    const double int_us = 1e6 * PerCall(*pairs, [&](int i, int k) { return comparer.Count(i, k); });
    std::cout << std::left << std::setw(22) << name << std::right << std::setw(8) << pairs->size()
              << std::setprecision(2) << std::setw(12) << py_us << std::setw(12) << cpp_us << std::setw(9)
              << std::setprecision(0) << py_us / cpp_us << "x" << std::setprecision(2) << std::setw(14) << int_us
              << std::setw(9) << std::setprecision(0) << py_us / int_us << "x" << std::setw(8) << same << "/"
              << pairs->size() << "\n";
  }

  std::vector<Doc> docs;
  // Video ids are positions in the corpus, the same order in which the views were sent to Python.
  for (int i = 0; i < n; ++i) docs.push_back(Doc{.VideoID = i, .Views = views[i], .Tokens = words[i]});
  std::cout << "\nBuildGroups of all " << n << " (ms of CPU time; C++ median of 15 runs)\n";
  std::cout << std::left << std::setw(10) << "threshold" << std::right << std::setw(8) << "groups" << std::setw(12)
            << "C++" << std::setw(14) << "py bounded" << std::setw(10) << "speed-up" << std::setw(14) << "py plain"
            << std::setw(10) << "speed-up" << std::setw(12) << "identical\n";
  for (double t : thresholds) {
    std::vector<double> runs;
    std::vector<Group> groups;
    for (int r = 0; r < 15; ++r) {
      const double start = CpuSeconds();
      // The assignment also frees the previous run's groups, so from the second run on that cost
      // is inside the measured time.
      groups = velmora::analysis::BuildGroups(docs, t);
      runs.push_back(CpuSeconds() - start);
    }
    std::sort(runs.begin(), runs.end());
    // With 15 sorted runs the index is 7, the middle one, so a few disturbed runs do not move the
    // result.
    const double cpp_ms = runs[runs.size() / 2] * 1e3;
    const nlohmann::json mine = GroupsJSON(groups);
    // plain_ms stays 0 when the plain variant was not requested, and the table then shows 0 for
    // its time and speed-up.
    double bounded_ms = 0, plain_ms = 0;
    bool same = true;
    for (const auto& c : py["clusters"]) {
      if (c["threshold"].get<double>() != t) continue;
      // Each variant returned for this threshold has to match, averages included, with no
      // tolerance.
      same = same && c["groups"] == mine;
      (c["variant"] == "plain" ? plain_ms : bounded_ms) = c["seconds"].get<double>() * 1e3;
    }
    all_same = all_same && same;
    std::cout << std::left << std::setw(10) << std::setprecision(2) << t << std::right << std::setw(8)
              << groups.size() << std::setw(12) << std::setprecision(2) << cpp_ms << std::setw(14)
              << std::setprecision(0) << bounded_ms << std::setw(9) << bounded_ms / cpp_ms << "x" << std::setw(14)
              << plain_ms << std::setw(9) << (plain ? plain_ms / cpp_ms : 0.0) << "x" << std::setw(11)
              << (same ? "yes" : "NO") << "\n";
  }
  std::cout << "\n" << (all_same ? "all results identical to CPython" : "RESULTS DIFFER FROM CPYTHON") << "\n";
  // Differing results give exit status 1, as a failed reference run does; setup problems give 2.
  return all_same ? 0 : 1;
}
