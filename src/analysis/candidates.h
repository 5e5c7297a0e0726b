#pragma once
// The pairs of a corpus that might reach a similarity threshold, found
// without looking at every pair (prefix filtering with a positional bound,
// as in the AllPairs and PPJoin similarity joins).
//
// A ratio of t needs the two multisets of tokens to share at least a
// certain number α of tokens. Every document's tokens are ranked rarest
// first, the same way for all; two documents sharing α tokens share one
// among their first |x| − α + 1, so only pairs meeting in those short
// prefixes are looked at. While the prefixes are walked in rank order, the
// shared count so far plus what is left of either document bounds the
// overlap, and pairs that cannot get to α are dropped. A pair left out is
// certain to stay under t; the pairs given may or may not reach it.
#include <functional>
#include <vector>

#include "analysis/corpus.h"

namespace velmora::analysis::internal {

// Calls visit(x, others) once per document x that has candidates, with the
// documents it may reach t with; each such pair comes up once, under one
// of its two documents, in no particular order.
void ForEachCandidate(const Corpus& corpus, double t,
                      const std::function<void(int x, const std::vector<int>& others)>& visit);

}  // namespace velmora::analysis::internal
