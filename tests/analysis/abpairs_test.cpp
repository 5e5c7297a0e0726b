// A/B pairs between scripts, and the pairs of stored groups as the user
// interface receives them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/abpairs.h"
#include "hook/classify.h"
#include "support/helpers.h"

namespace velmora::analysis {
namespace {

using List = std::vector<std::string>;

using velmora::testing::Words;

List Concat(List a, const List& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An opening of 30 words sharing its first `shared` words with "o".
List Opening(const std::string& tag, int shared) {
  // Keeping the position in each word means two openings with different tags agree on the shared
  // prefix and nowhere else: tags "x" and "y" with 19 shared words differ in positions 19 to 29.
  List out = Words("o", shared);
  for (int i = shared; i < 30; ++i) out.push_back(tag + std::to_string(i));
  return out;
}

// A body of 100 words, the first `changed` of them replaced.
List Body(const std::string& tag, int changed) {
  List out = Words("b", 100);
  // The 100 words are replaced in place, so `changed` must not exceed 100. With 0 the tag is never
  // used, which is why the plain body is written Body("", 0).
  for (int i = 0; i < changed; ++i) out[i] = tag + std::to_string(i);
  return out;
}

Script S(int64_t id, List tokens, int64_t total, int64_t avg) {
  return Script{.ID = id, .Tokens = std::move(tokens), .NVideos = 1, .TotalViews = total, .AvgViews = avg};
}

TEST(FindABPairsTest, AcceptanceEdges) {
  struct Case {
    const char* name;
    List c, d;
    bool paired;
    double body, hook;
  };
  // Similarity is twice the matched words over the combined length. 25 changed body words leave 2
  // * 75 / 200 = 0.75, which still pairs, and 26 leave 0.74, which does not. For the openings, 19
  // shared words give 38 / 60 = 0.633 and pair, while 20 give 40 / 60 = 0.667 and are too alike.
  const Case cases[] = {
      {"same body, new opening", Concat(Opening("x", 0), Body("", 0)), Concat(Opening("y", 0), Body("", 0)), true,
       1.0, 0.0},
      {"body exactly 0.75", Concat(Opening("x", 0), Body("", 0)), Concat(Opening("y", 0), Body("d", 25)), true,
       0.75, 0.0},
      {"body 0.74", Concat(Opening("x", 0), Body("", 0)), Concat(Opening("y", 0), Body("d", 26)), false, 0, 0},
      // 30-token openings can give 19/30 or 20/30, never 0.65 itself.
      {"opening 19 of 30 shared", Concat(Opening("x", 19), Body("", 0)), Concat(Opening("y", 19), Body("", 0)),
       true, 1.0, 38.0 / 60},
      {"opening 20 of 30 shared", Concat(Opening("x", 20), Body("", 0)), Concat(Opening("y", 20), Body("", 0)),
       false, 0, 0},
      {"exactly 30 tokens", Opening("x", 0), Opening("y", 0), false, 0, 0},
      {"31 tokens: a one-token body", Concat(Opening("x", 0), {"z"}), Concat(Opening("y", 0), {"z"}), true, 1.0,
       0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first script leads on both total and average views, so the views leave no doubt about
    // the order and only the texts decide whether a pair appears.
    const auto pairs = FindABPairs({S(1, c.c, 100, 50), S(2, c.d, 50, 25)});
    ASSERT_EQ(pairs.size(), c.paired ? 1u : 0u);
    // Rejected cases carry zeros for the two similarities as fillers; there is no pair to compare
    // them with.
    if (!c.paired) continue;
    EXPECT_DOUBLE_EQ(pairs[0].BodySim, c.body);
    EXPECT_DOUBLE_EQ(pairs[0].HookSim, c.hook);
  }
}

TEST(FindABPairsTest, WinnerRatioAndOrder) {
  const List body = Body("", 0);
  const List near_body = Body("n", 10);  // 0.9 against body
  const std::vector<Script> scripts = {
      S(1, Concat(Opening("a", 0), near_body), 100, 0),   // most total views, loses on average
      S(2, Concat(Opening("b", 0), body), 50, 12000),
      S(3, Concat(Opening("c", 0), body), 30, 12000),    // same average as 2, fewer total views
  };
  // Ratio divides the winner's average by the loser's, here 12000 / 1 because the average of 0 is
  // raised to 1. Win and Lose are positions in `scripts`, not IDs.
  const auto pairs = FindABPairs(scripts);
  // Order of comparison: 1, 2, 3 by total views. Bodies: 2–3 identical
  // (1.0) first, then 1–2 and 1–3 (0.9) in comparison order.
  const std::vector<Pair> want = {
      {.Win = 1, .Lose = 2, .BodySim = 1.0, .HookSim = 0.0, .Ratio = 1.0},      // tie: the one with more views
      {.Win = 1, .Lose = 0, .BodySim = 0.9, .HookSim = 0.0, .Ratio = 12000.0},  // loser's 0 counts as 1
      {.Win = 2, .Lose = 0, .BodySim = 0.9, .HookSim = 0.0, .Ratio = 12000.0},
  };
  EXPECT_EQ(pairs, want);
}

TEST(FindABPairsTest, PositionsReferToTheGivenList) {
  const List body = Body("", 0);
  // Listed with fewer total views first: positions must still point here.
  const auto pairs = FindABPairs({S(7, Concat(Opening("a", 0), body), 10, 300),
                                  S(8, Concat(Opening("b", 0), body), 90, 100)});
  ASSERT_EQ(pairs.size(), 1u);
  // Script 7 wins on average views, 300 against 100, although script 8 has more total views and is
  // therefore compared first. The ratio is 300 / 100 = 3.
  EXPECT_EQ(pairs[0].Win, 0);
  EXPECT_EQ(pairs[0].Lose, 1);
  EXPECT_DOUBLE_EQ(pairs[0].Ratio, 3.0);
}

std::string Text(const List& words) {
  std::string s;
  // Two spaces go between words, so the hook check further down also proves that a run of spaces
  // is reduced to one.
  for (const auto& w : words) s += (s.empty() ? "" : "  ") + w;
  return s;
}

model::ScriptGroup G(int64_t id, double threshold, int64_t rep, std::string text, int64_t avg) {
  model::ScriptGroup g{.ID = id,
                       .Threshold = threshold,
                       .RepVideoID = rep,
                       .Text = std::move(text),
                       .NVideos = 2,
                       .TotalViews = avg * 2,
                       .AvgViews = avg};
  // The representative is placed second, behind a video with another caption and address. Code
  // that simply took the first video would fail the Caption and URL checks.
  g.Videos = {model::GroupVideo{.ID = rep + 1, .Caption = "khác", .URL = "https://x/other"},
              model::GroupVideo{.ID = rep, .Caption = "cap " + std::to_string(rep), .URL = "https://x/" +
                                                                                            std::to_string(rep)}};
  return g;
}

TEST(ABPairsForTest, BuildsSidesFromStoredGroups) {
  const List body = Body("", 0);
  List opening_a = Opening("a", 0);
  // Only one opening word changes, and it still matches nothing in the other opening, so HookSim
  // stays 0.
  opening_a[0] = "Đừng";  // a hook the classifier recognises
  const std::string text_a = Text(Concat(opening_a, body));
  const std::string text_b = Text(Concat(Opening("b", 0), body));
  const std::vector<model::ScriptGroup> groups = {
      G(1, 0.95, 10, text_a, 500),
      G(2, 0.95, 20, text_b, 1000),
      G(3, 0.95, 30, "", 900),        // no transcript: skipped
      G(4, 0.80, 40, text_a, 5000),   // looser groups are not scripts
  };
  // Only groups 1 and 2 can pair. Group 4 has the text of group 1 and the highest average, so it
  // would win against group 2 if its threshold of 0.80 were let through.
  const auto pairs = ABPairsFor(groups);
  ASSERT_EQ(pairs.size(), 1u);
  const auto& p = pairs[0];
  EXPECT_DOUBLE_EQ(p.BodySim, 1.0);
  EXPECT_DOUBLE_EQ(p.HookSim, 0.0);
  EXPECT_DOUBLE_EQ(p.Ratio, 2.0);
  EXPECT_EQ(p.Win.GroupID, 2);
  EXPECT_EQ(p.Win.VideoID, 20);
  EXPECT_EQ(p.Win.Caption, "cap 20");
  EXPECT_EQ(p.Win.URL, "https://x/20");
  EXPECT_EQ(p.Win.NVideos, 2);
  EXPECT_EQ(p.Win.AvgViews, 1000);
  EXPECT_EQ(p.Lose.GroupID, 1);
  // The first 25 words as written, single spaces between them.
  List first25(opening_a.begin(), opening_a.begin() + 25);
  std::string hook;
  for (const auto& w : first25) hook += (hook.empty() ? "" : " ") + w;
  EXPECT_EQ(p.Lose.Hook, hook);
  // The expected label comes from classifying the whole text, not just the 25 words shown as the
  // hook.
  EXPECT_EQ(p.Lose.Label, hook::Classify(text_a));
  // Without this check the comparison above could pass with both sides falling back to the
  // catch-all label.
  EXPECT_NE(p.Lose.Label, std::string(hook::kOtherLabel));

  nlohmann::json j = p;
  for (const char* key : {"body_sim", "hook_sim", "ratio", "win", "lose"}) EXPECT_TRUE(j.contains(key)) << key;
  for (const char* key : {"group_id", "video_id", "caption", "url", "hook", "label", "n_videos", "avg_views"}) {
    EXPECT_TRUE(j["win"].contains(key)) << key;
  }
  // Reading the JSON back must restore an equal pair, so a field lost in either direction shows up
  // here.
  EXPECT_EQ(j.get<model::ABPair>(), p);
}

TEST(ABPairsForTest, RepresentativeMissingFromTheVideosLeavesCaptionEmpty) {
  model::ScriptGroup g = G(1, 0.95, 10, "một hai ba", 5);
  // G puts the representative last, so this leaves only video 11 while RepVideoID is still 10.
  g.Videos.pop_back();
  const auto s = side(g);
  EXPECT_EQ(s.Caption, "");
  EXPECT_EQ(s.URL, "");
  // A text shorter than 25 words is its own hook, whole.
  EXPECT_EQ(s.Hook, "một hai ba");
}

TEST(ABPairsForTest, NothingToPairGivesAnEmptyList) {
  const std::string text = Text(Concat(Opening("a", 0), Body("", 0)));
  EXPECT_TRUE(ABPairsFor({}).empty());
  EXPECT_TRUE(ABPairsFor({G(1, 0.80, 10, text, 5), G(2, 0.80, 20, text, 5)}).empty());
  EXPECT_TRUE(ABPairsFor({G(1, 0.95, 10, "", 5), G(2, 0.95, 20, "", 5)}).empty());
  // No pairs must reach the user interface as an empty array, not as null.
  EXPECT_EQ(nlohmann::json(ABPairsFor({})).dump(), "[]");
}

}  // namespace
}  // namespace velmora::analysis
