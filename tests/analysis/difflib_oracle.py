#!/usr/bin/env python3
"""Reference answers from Python's own difflib and str methods.

Reads one JSON object from stdin:
  {"pairs": [[a, b], ...], "texts": [text, ...]}
and writes one JSON object to stdout:
  {"ratios": [hex float, ...], "tokens": [[token, ...], ...], "version": "..."}
Ratios travel as float.hex() so that the comparison is bit for bit.
"""
import difflib
import json
import sys
import unicodedata


def main():
    req = json.loads(sys.stdin.buffer.read().decode("utf-8"))
    ratios = [difflib.SequenceMatcher(None, a, b).ratio().hex() for a, b in req.get("pairs", [])]
    tokens = [unicodedata.normalize("NFC", t).lower().split() for t in req.get("texts", [])]
    out = {"ratios": ratios, "tokens": tokens, "version": sys.version.split()[0]}
    sys.stdout.buffer.write(json.dumps(out, ensure_ascii=False).encode("utf-8"))


if __name__ == "__main__":
    main()
