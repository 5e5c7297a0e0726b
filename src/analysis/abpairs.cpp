/*
 * Finds pairs of scripts that share a body but open differently, and names the one with the higher
 * average views as winner. ABPairsFor filters the stored groups and tokenizes their text,
 * FindABPairs compares the scripts and returns positions in that list, and side turns each
 * position's group into what is shown. Cheap upper bounds run before the exact match counts, since
 * every script is compared with every later one.
 */
#include "analysis/abpairs.h"

#include <algorithm>
#include <numeric>
#include <span>

#include "analysis/cluster.h"
#include "analysis/corpus.h"
#include "analysis/similarity.h"
#include "analysis/words.h"
#include "hook/classify.h"

namespace velmora::analysis {

std::vector<Pair> FindABPairs(const std::vector<Script>& scripts) {
  std::vector<int> order(scripts.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int x, int y) { return scripts[x].TotalViews > scripts[y].TotalViews; });

  // Openings and bodies of the scripts long enough to have both, indexed
  // once; slot[s] is script s's place in them (−1: too short).
  std::vector<int> slot(scripts.size(), -1);
  std::vector<std::span<const std::string>> openings, bodies;
  for (int s : order) {
    const auto& t = scripts[s].Tokens;
    // A script of exactly 30 tokens is skipped too, as its body would be empty.
    if (t.size() <= static_cast<size_t>(kOpeningTokens)) continue;
    slot[s] = static_cast<int>(openings.size());
    // These spans point into the caller's token vectors, so `scripts` must stay unchanged while
    // the corpora are in use.
    openings.emplace_back(t.data(), kOpeningTokens);
    bodies.emplace_back(t.data() + kOpeningTokens, t.size() - kOpeningTokens);
  }
  internal::Corpus opening_corpus(openings), body_corpus(bodies);
  internal::Comparer opening(opening_corpus), body(body_corpus);
  internal::Overlaps body_overlap(body_corpus);

  std::vector<Pair> out;
  for (size_t x = 0; x < order.size(); ++x) {
    const int c = order[x];
    if (slot[c] < 0) continue;
    body_overlap.Load(slot[c]);
    for (size_t y = x + 1; y < order.size(); ++y) {
      const int d = order[y];
      if (slot[d] < 0) continue;
      const size_t lc = body_corpus.length(slot[c]), ld = body_corpus.length(slot[d]);
      // Bounds first: they only rule out bodies certainly under 0.75.
      if (LengthRulesOut(lc, ld, kMinBodySim)) continue;
      const int most = static_cast<int>(std::min(lc, ld));
      // For bodies of 100 and 60 tokens the best possible similarity is 2*60/160 = 0.75, so the
      // pair gets past the length test but then needs all 60 tokens shared.
      if (body_overlap.With(slot[d]) < internal::NeededMatches(kMinBodySim, lc + ld, most)) continue;
      // Both openings hold 30 tokens: 19 matches give 0.633 and pass, 20 give 0.667 and drop the
      // pair.
      const double hook_sim = 2.0 * opening.Count(slot[c], slot[d]) / (2.0 * kOpeningTokens);
      if (hook_sim > kMaxHookSim) continue;
      const double body_sim = 2.0 * body.Count(slot[c], slot[d]) / static_cast<double>(lc + ld);
      if (body_sim < kMinBodySim) continue;
      // On equal averages c wins, the script that comes first by total views.
      const bool d_wins = scripts[d].AvgViews > scripts[c].AvgViews;
      const int win = d_wins ? d : c, lose = d_wins ? c : d;
      // Avoids dividing by zero: averages of 500 and 0 give a ratio of 500.
      const int64_t base = scripts[lose].AvgViews <= 0 ? 1 : scripts[lose].AvgViews;
      out.push_back(Pair{.Win = win,
                         .Lose = lose,
                         .BodySim = body_sim,
                         .HookSim = hook_sim,
                         .Ratio = static_cast<double>(scripts[win].AvgViews) / static_cast<double>(base)});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Pair& a, const Pair& b) { return a.BodySim > b.BodySim; });
  return out;
}

model::ABSide side(const model::ScriptGroup& g) {
  model::ABSide s{.GroupID = g.ID, .VideoID = g.RepVideoID, .NVideos = g.NVideos, .AvgViews = g.AvgViews};
  // If the representative is not among the group's videos, caption and URL stay at their defaults.
  for (const auto& v : g.Videos) {
    if (v.ID == g.RepVideoID) {
      s.Caption = v.Caption;
      s.URL = v.URL;
      break;
    }
  }
  for (std::string_view w : Words(g.Text, kSideHookWords)) {
    if (!s.Hook.empty()) s.Hook += ' ';
    s.Hook.append(w);
  }
  s.Label = hook::Classify(g.Text);
  return s;
}

std::vector<model::ABPair> ABPairsFor(const std::vector<model::ScriptGroup>& groups) {
  std::vector<const model::ScriptGroup*> used;
  std::vector<Script> scripts;
  for (const auto& g : groups) {
    if (g.Threshold < kScriptThreshold || g.Text.empty()) continue;
    // Filled in step with `scripts`, so the positions in a Pair also index this list.
    used.push_back(&g);
    scripts.push_back(Script{.ID = g.ID,
                             .Tokens = Tokens(g.Text),
                             .NVideos = g.NVideos,
                             .TotalViews = g.TotalViews,
                             .AvgViews = g.AvgViews});
  }
  std::vector<model::ABPair> out;
  for (const Pair& p : FindABPairs(scripts)) {
    out.push_back(model::ABPair{.BodySim = p.BodySim,
                                .HookSim = p.HookSim,
                                .Ratio = p.Ratio,
                                .Win = side(*used[p.Win]),
                                .Lose = side(*used[p.Lose])});
  }
  return out;
}

}  // namespace velmora::analysis
