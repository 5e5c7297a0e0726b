/*
 * Decodes the two JSON files of an older data folder into plain structs. Each decoder fills a
 * JsonShape with lambdas that write into its local result and lets WalkJson drive them. The Take
 * functions check and convert one value each: true means the key was read, an error rejects the
 * whole file, and null keeps what the field held. LowerText makes the keys of the channel table
 * comparable without regard to case.
 */
#include "importer/raw_file.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <utf8proc.h>

#include "importer/json_walk.h"

namespace velmora::importer {
namespace {

using Kind = JsonValue::Kind;

// Empty text is not a number here, which is why TakeID tests for the empty string on its own.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Null leaves the field as it is, like an absent key.
Result<bool> TakeText(const JsonValue& v, std::string& out) {
  if (v.kind == Kind::kNull) return true;
  if (v.kind != Kind::kString) return Fail("cần văn bản, gặp " + Describe(v));
  out = v.text;
  return true;
}

Result<bool> TakeInt64(const JsonValue& v, int64_t& out) {
  switch (v.kind) {
    case Kind::kNull:
      return true;
    case Kind::kInteger:
      out = v.integer;
      return true;
    case Kind::kUnsigned:
      // The parser delivers values up to 2^64-1; without this check 9223372036854775808 would turn
      // negative in the cast.
      if (v.unsigned_ > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Fail("số quá lớn: " + Describe(v));
      }
      out = static_cast<int64_t>(v.unsigned_);
      return true;
    case Kind::kFloat:
      // Whole values written as 1.0e6 or 250.0 are still counts; below
      // 2^63 the double holds them closely enough for a counter.
      if (v.number != std::trunc(v.number)) return Fail("cần số nguyên, gặp " + v.text);
      // The bounds differ on purpose: -2^63 is a valid int64_t, while 2^63 is one past the
      // largest. Casting a double outside that range is undefined, so the test must come before
      // the cast.
      if (v.number < -9223372036854775808.0 || v.number >= 9223372036854775808.0) {
        return Fail("số quá lớn: " + v.text);
      }
      out = static_cast<int64_t>(v.number);
      return true;
    default:
      return Fail("cần số nguyên, gặp " + Describe(v));
  }
}

Result<bool> TakeTimestamp(const JsonValue& v, int64_t& out) {
  static const int64_t kMaxSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max()).count();
  // Works on a copy that starts from the current value, so null keeps that value and a refused
  // number never reaches out.
  int64_t t = out;
  if (auto ok = TakeInt64(v, t); !ok) return ok;
  if (t > kMaxSeconds) return Fail("thời điểm ngoài phạm vi: " + Describe(v));
  out = t;
  return true;
}

// The digits of the id as written. A number the parser could not hold in
// 64 bits still arrives with its text, which is kept when it is an integer.
Result<bool> TakeID(const JsonValue& v, std::string& out) {
  switch (v.kind) {
    case Kind::kNull:
      return true;
    case Kind::kUnsigned:
      out = std::to_string(v.unsigned_);  // JSON integers have no leading zeros or sign
      return true;
    case Kind::kFloat:
      // 99999999999999999999 exceeds 64 bits and arrives as a float, yet its text is all digits
      // and is kept exactly. 1.0 and 1e5 fail on the point and the letter.
      if (!AllDigits(v.text)) return Fail("cần mã số gồm các chữ số, gặp " + v.text);
      out = v.text;
      return true;
    case Kind::kString:
      // An empty string is stored and so clears an id from an earlier duplicate key, whereas null
      // leaves that id in place.
      if (!v.text.empty() && !AllDigits(v.text)) return Fail("cần mã số gồm các chữ số, gặp " + Describe(v));
      out = v.text;
      return true;
    default:
      return Fail("cần mã số gồm các chữ số, gặp " + Describe(v));
  }
}

// Clamps where the counters would refuse: 12.9 gives 12, -3 gives 0 and 3000000000 gives
// 2147483647. Only values that are not numbers fail.
Result<bool> TakeDuration(const JsonValue& v, int& out) {
  constexpr int kMax = std::numeric_limits<int>::max();
  switch (v.kind) {
    case Kind::kNull:
      return true;
    case Kind::kInteger:  // negative
      out = 0;
      return true;
    case Kind::kUnsigned:
      out = v.unsigned_ > static_cast<uint64_t>(kMax) ? kMax : static_cast<int>(v.unsigned_);
      return true;
    case Kind::kFloat: {
      double d = std::trunc(v.number);
      // Both limits are tested before the cast, which is undefined for a double that int cannot
      // hold.
      out = d <= 0 ? 0 : d >= kMax ? kMax : static_cast<int>(d);
      return true;
    }
    default:
      return Fail("cần số giây, gặp " + Describe(v));
  }
}

// Keys arrive already in lower case. Returning false for an unknown key lets the walker skip its
// value, so extra fields do not make a file unreadable.
Result<bool> VideoField(RawVideo& video, const std::string& key, const JsonValue& v) {
  if (key == "id") return TakeID(v, video.ID);
  if (key == "title") return TakeText(v, video.Title);
  if (key == "timestamp") return TakeTimestamp(v, video.Timestamp);
  if (key == "view_count") return TakeInt64(v, video.ViewCount);
  if (key == "like_count") return TakeInt64(v, video.LikeCount);
  if (key == "comment_count") return TakeInt64(v, video.CommentCount);
  if (key == "repost_count") return TakeInt64(v, video.RepostCount);
  if (key == "save_count") return TakeInt64(v, video.SaveCount);
  if (key == "duration") return TakeDuration(v, video.Duration);
  if (key == "url") return TakeText(v, video.URL);
  if (key == "last_seen") return TakeText(v, video.LastSeen);
  return false;
}

}  // namespace

// The lambdas capture file by reference, which holds because WalkJson calls them only before it
// returns. On an error the partly filled file is discarded.
Result<RawFile> DecodeRawFile(std::string_view text) {
  RawFile file;
  JsonShape shape;
  shape.list_key = "videos";
  shape.top_field = [&](const std::string& key, const JsonValue& v) -> Result<bool> {
    if (key == "handle") return TakeText(v, file.Handle);
    if (key == "name") return TakeText(v, file.Name);
    if (key == "fetched_at") return TakeText(v, file.FetchedAt);
    return false;
  };
  shape.reset_list = [&] { file.Videos.clear(); };
  shape.add_item = [&] { file.Videos.emplace_back(); };
  shape.item_field = [&](const std::string& key, const JsonValue& v) {
    // back() is valid because the walker calls add_item before it passes on a key of that element.
    return VideoField(file.Videos.back(), key, v);
  };
  if (auto ok = WalkJson(text, shape); !ok) return Fail(ok.error());
  return file;
}

// Entries are collected first and turned into the table afterwards, because name may come before
// handle within an object. An entry without a handle lands under the empty key, and one without a
// name maps to empty text.
std::optional<std::map<std::string, std::string>> DecodeChannelsFile(std::string_view text) {
  struct Entry {
    std::string handle, name;
  };
  std::vector<Entry> entries;
  JsonShape shape;
  shape.list_key = "channels";
  shape.top_field = [](const std::string&, const JsonValue&) -> Result<bool> { return false; };
  shape.reset_list = [&] { entries.clear(); };
  shape.add_item = [&] { entries.emplace_back(); };
  shape.item_field = [&](const std::string& key, const JsonValue& v) -> Result<bool> {
    if (key == "handle") return TakeText(v, entries.back().handle);
    if (key == "name") return TakeText(v, entries.back().name);
    return false;
  };
  if (!WalkJson(text, shape)) return std::nullopt;
  std::map<std::string, std::string> table;
  // Assignment through operator[] replaces an earlier name, so "@An" followed by "@AN" leaves one
  // entry, "@an", with the second name.
  for (const auto& e : entries) table[LowerText(e.handle)] = e.name;
  return table;
}

std::string LowerText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
      // Copies one invalid byte and tries again at the next, so the loop moves forward on broken
      // input too.
      out.push_back(s[i++]);
      continue;
    }
    // Four bytes are the longest UTF-8 sequence. Lower case can differ in length (U+023A takes two
    // bytes, its lower case U+2C65 three), so the input advances by n while the output grows by m.
    utf8proc_uint8_t buf[4];
    auto m = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(m));
    i += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace velmora::importer
