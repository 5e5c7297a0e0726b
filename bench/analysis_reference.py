#!/usr/bin/env python3
"""CPython side of bench_analysis: difflib's ratio and a reference script
clustering written from the same algorithm as src/analysis/cluster.cpp.

Reads a JSON request on stdin:
  {"corpus": path,
   "pair_sets": {name: [[i, k], ...], ...},   # ratio(words[i], words[k])
   "views": [int, ...],                        # one per transcript
   "thresholds": [0.95, 0.80],
   "variants": ["plain", "bounded"]}
and writes on stdout, per pair set, the ratios (float.hex) and the time per
call, and per variant and threshold the groups and the time taken. Times
are CPU time of this thread, so that other work on a shared machine does
not count.

"plain" is the algorithm as written: every pair i < k whose lengths allow
the threshold is compared with SequenceMatcher(None, a, b).ratio(), pairs
already in one set included. "bounded" is what a careful Python programmer
would add without changing any result: skip pairs already in one set, keep
the second sequence's index (set_seq2) and try real_quick_ratio() and
quick_ratio() before ratio().
"""
import difflib
import json
import sys
import time


def length_rules_out(la, lb, t):
    # Same expression as the C++ side: a full match of the shorter list,
    # evaluated the way ratio() evaluates.
    total = la + lb
    best = 0.0 if total == 0 else 2.0 * min(la, lb) / total
    return best < t


class UnionFind:
    def __init__(self, n):
        self.parent = list(range(n))

    def find(self, x):
        p = self.parent
        while p[x] != x:
            p[x] = p[p[x]]
            x = p[x]
        return x

    def join(self, x, y):
        rx, ry = self.find(x), self.find(y)
        if rx != ry:
            self.parent[rx] = ry


def cluster_plain(docs, t):
    n = len(docs)
    uf = UnionFind(n)
    for i in range(n):
        a = docs[i]
        for k in range(i + 1, n):
            b = docs[k]
            if length_rules_out(len(a), len(b), t):
                continue
            if difflib.SequenceMatcher(None, a, b).ratio() >= t:
                uf.join(i, k)
    return uf


def cluster_bounded(docs, t):
    n = len(docs)
    uf = UnionFind(n)
    sm = difflib.SequenceMatcher(None)
    # b is the later document: keep its index while every earlier a is tried.
    for k in range(1, n):
        b = docs[k]
        sm.set_seq2(b)
        for i in range(k):
            a = docs[i]
            if length_rules_out(len(a), len(b), t):
                continue
            if uf.find(i) == uf.find(k):
                continue
            sm.set_seq1(a)
            if sm.real_quick_ratio() >= t and sm.quick_ratio() >= t and sm.ratio() >= t:
                uf.join(i, k)
    return uf


def build_groups(docs, views, t, variant):
    uf = cluster_plain(docs, t) if variant == "plain" else cluster_bounded(docs, t)
    by_root, order = {}, []
    for i in range(len(docs)):
        r = uf.find(i)
        if r not in by_root:
            by_root[r] = []
            order.append(r)
        by_root[r].append(i)
    groups = []
    for r in order:
        members = by_root[r]
        rep = members[0]
        for m in members:
            if len(docs[m]) > len(docs[rep]):
                rep = m
        total = sum(views[m] for m in members)
        groups.append({"members": members, "rep": rep, "total": total, "avg": total // len(members)})
    groups.sort(key=lambda g: -g["total"])  # stable
    return groups


def main():
    req = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    with open(req["corpus"], encoding="utf-8") as f:
        docs = [t["words"] for t in json.load(f)["transcripts"]]
    out = {"python": sys.version.split()[0], "pair_sets": {}, "clusters": []}

    for name, pairs in req.get("pair_sets", {}).items():
        ratios = [difflib.SequenceMatcher(None, docs[i], docs[k]).ratio() for i, k in pairs]
        best = float("inf")
        for _ in range(3):  # the best of three rounds of at least 0.4 s
            calls, start = 0, time.thread_time()
            while True:
                for i, k in pairs:
                    difflib.SequenceMatcher(None, docs[i], docs[k]).ratio()
                calls += len(pairs)
                elapsed = time.thread_time() - start
                if elapsed >= 0.4 or not pairs:
                    break
            best = min(best, elapsed / max(calls, 1))
        out["pair_sets"][name] = {"ratios": [r.hex() for r in ratios],
                                  "us_per_call": best * 1e6}

    views = req.get("views", [0] * len(docs))
    for variant in req.get("variants", []):
        for t in req.get("thresholds", []):
            start = time.thread_time()
            groups = build_groups(docs, views, t, variant)
            out["clusters"].append({"variant": variant, "threshold": t, "groups": groups,
                                    "seconds": time.thread_time() - start})
    sys.stdout.buffer.write(json.dumps(out).encode("utf-8"))


if __name__ == "__main__":
    main()
