#pragma once
// A streaming reader for the documents the import understands, all of one
// shape: an object whose one list key holds a list of objects. Keys match
// without regard to ASCII letter case; when a key occurs twice (in any
// case), the later value wins, as each occurrence is applied in text
// order. Values under other keys are skipped without being stored, so
// neither their size nor their nesting costs anything.
//
// Numbers reach the callbacks as the parser read them: integers exactly
// (64-bit signed or unsigned), anything else with its original text, so a
// long video id never has to pass through a double.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::importer {

struct JsonValue {
  enum class Kind { kNull, kBool, kInteger, kUnsigned, kFloat, kString, kObject, kArray };
  Kind kind = Kind::kNull;
  bool boolean = false;
  int64_t integer = 0;    // kInteger (the parser uses it for negative values only)
  uint64_t unsigned_ = 0; // kUnsigned
  double number = 0;      // kFloat
  std::string text;       // kString: the text; kFloat: the number as written
};

// "văn bản", "số", ... for error texts; numbers show themselves.
std::string Describe(const JsonValue& v);

// What a field callback answers: true when the key is one it reads (the
// value was taken), false for a key it does not know (the value is
// skipped), an error text when the value has the wrong type. Objects and
// lists reach the callbacks only as a kObject/kArray marker.
using FieldFn = std::function<Result<bool>(const std::string& lower_key, const JsonValue& value)>;

struct JsonShape {
  std::string list_key;           // lower case, e.g. "videos"
  FieldFn top_field;              // the top object's other keys
  std::function<void()> reset_list;  // the list key occurs (again), or is null
  std::function<void()> add_item;    // a list element begins (null counts as an empty one)
  FieldFn item_field;             // keys of the current element
};

// Walks `text`. A null document is an empty one. The error text names the
// place ("videos[2].view_count: ...") or is the parser's own message.
Result<void> WalkJson(std::string_view text, const JsonShape& shape);

}  // namespace velmora::importer
