/*
 * Turns the events of the nlohmann SAX parser into calls on a JsonShape without building a
 * document tree. WalkJson runs a Walker over the text; the Walker tracks which nesting level the
 * next value belongs to and passes list starts, elements and key values on in text order. A list
 * or object that the shape does not read is passed over by counting its brackets. A handler that
 * returns false ends the parse, and WalkJson returns the error text stored by then.
 */
#include "importer/json_walk.h"

#include <cstddef>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/cause.h"

namespace velmora::importer {
namespace {

using json = nlohmann::json;
using Kind = JsonValue::Kind;

// Keys are folded in ASCII letters only, so keys that differ in other
// characters never match by accident.
std::string AsciiLower(std::string_view s) {
  // Bytes of multi-byte UTF-8 characters lie above 0x7F, so the range test leaves them whole.
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}


// Serves one parse, as its state is not reset between runs. For {"videos":[{"id":5,"x":[1,{}]}]}
// level_ goes kDocument, kTop, kList, kItem and 5 reaches item_field. The list under x sets skip_
// to 1, the inner braces take it to 2 and back to 1, and the closing bracket to 0, with level_
// still kItem.
class Walker {
 public:
  explicit Walker(const JsonShape& shape) : shape_(shape) {}

  const std::string& error() const { return error_; }

  // The SAX interface of nlohmann::json.
  bool null() { return Scalar(JsonValue{}); }
  bool boolean(bool b) {
    JsonValue v;
    v.kind = Kind::kBool;
    v.boolean = b;
    return Scalar(v);
  }
  bool number_integer(json::number_integer_t i) {
    JsonValue v;
    v.kind = Kind::kInteger;
    v.integer = i;
    return Scalar(v);
  }
  bool number_unsigned(json::number_unsigned_t u) {
    JsonValue v;
    v.kind = Kind::kUnsigned;
    v.unsigned_ = u;
    return Scalar(v);
  }
  // Integers that do not fit 64 bits also arrive here, so the text is kept beside the rounded
  // double.
  bool number_float(json::number_float_t d, const json::string_t& text) {
    JsonValue v;
    v.kind = Kind::kFloat;
    v.number = d;
    v.text = text;
    return Scalar(v);
  }
  bool string(json::string_t& s) {
    JsonValue v;
    v.kind = Kind::kString;
    v.text = std::move(s);
    return Scalar(v);
  }
  bool binary(json::binary_t&) { return Bad("", "dữ liệu nhị phân không phải JSON"); }
  bool start_object(std::size_t) { return Open(Kind::kObject); }
  bool start_array(std::size_t) { return Open(Kind::kArray); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  // Keys are folded once here, so list_key and the names the callbacks compare with must be lower
  // case.
  bool key(json::string_t& k) {
    if (skip_ == 0) key_ = AsciiLower(k);
    return true;
  }
  // Called for the parser's own failures only. When another handler returns false the parse just
  // ends, so a text stored by Bad is not overwritten.
  bool parse_error(std::size_t, const std::string&, const json::exception& ex) {
    error_ = ExplainJsonError(ex.what());
    return false;
  }

 private:
  // Where the next value goes: the document itself, a key of the top
  // object, an element of the list, a key of the current element.
  enum class Level { kDocument, kTop, kList, kItem, kEnd };

  bool Scalar(const JsonValue& v) {
    if (skip_ > 0) return true;
    switch (level_) {
      case Level::kDocument:
        if (v.kind != Kind::kNull) return Bad("", "cần một đối tượng JSON, gặp " + Describe(v));
        level_ = Level::kEnd;
        return true;
      case Level::kTop:
        if (key_ == shape_.list_key) {
          if (v.kind != Kind::kNull) return Bad(key_, "cần một danh sách, gặp " + Describe(v));
          // Null counts as an occurrence of the list key and so drops the elements of an earlier
          // list. level_ stays kTop, since no closing event follows a scalar.
          shape_.reset_list();
          return true;
        }
        return Field(shape_.top_field, key_, v);
      case Level::kList:
        if (v.kind != Kind::kNull) return Bad(ItemPath(), "cần một đối tượng, gặp " + Describe(v));
        shape_.add_item();
        // No Close follows a null element, so the index must advance here or later error paths
        // would name the wrong element.
        ++index_;
        return true;
      case Level::kItem:
        return Field(shape_.item_field, ItemPath() + "." + key_, v);
      case Level::kEnd:
        break;
    }
    return Bad("", "dữ liệu thừa sau JSON");
  }

  bool Open(Kind kind) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    JsonValue marker;
    marker.kind = kind;
    switch (level_) {
      case Level::kDocument:
        if (kind != Kind::kObject) return Bad("", "cần một đối tượng JSON, gặp " + Describe(marker));
        level_ = Level::kTop;
        return true;
      case Level::kTop:
        if (key_ == shape_.list_key) {
          if (kind != Kind::kArray) return Bad(key_, "cần một danh sách, gặp " + Describe(marker));
          shape_.reset_list();
          index_ = 0;
          level_ = Level::kList;
          return true;
        }
        return Container(shape_.top_field, key_, marker);
      case Level::kList:
        if (kind != Kind::kObject) return Bad(ItemPath(), "cần một đối tượng, gặp " + Describe(marker));
        shape_.add_item();
        level_ = Level::kItem;
        return true;
      case Level::kItem:
        return Container(shape_.item_field, ItemPath() + "." + key_, marker);
      case Level::kEnd:
        break;
    }
    return Bad("", "dữ liệu thừa sau JSON");
  }

  bool Close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    switch (level_) {
      case Level::kItem:
        level_ = Level::kList;
        // Advanced only when the element ends, so errors inside it carry its own zero-based index.
        ++index_;
        break;
      case Level::kList:
        level_ = Level::kTop;
        break;
      case Level::kTop:
        level_ = Level::kEnd;
        break;
      case Level::kDocument:
      case Level::kEnd:
        break;
    }
    return true;
  }

  // Whether the callback knew the key makes no difference for a scalar, which has nothing left to
  // skip; only an error stops the walk.
  bool Field(const FieldFn& fn, const std::string& path, const JsonValue& v) {
    auto taken = fn(key_, v);
    if (!taken) return Bad(path, taken.error().message);
    return true;
  }

  // A list or object under a key: wrong for a key the callback reads,
  // skipped whole for any other key.
  bool Container(const FieldFn& fn, const std::string& path, const JsonValue& marker) {
    auto taken = fn(key_, marker);
    if (!taken) return Bad(path, taken.error().message);
    // Stands for the bracket just opened. Its matching Close brings the count back to 0 without
    // touching level_.
    skip_ = 1;
    return true;
  }

  std::string ItemPath() const { return shape_.list_key + "[" + std::to_string(index_) + "]"; }

  bool Bad(const std::string& path, const std::string& why) {
    error_ = path.empty() ? why : path + ": " + why;
    return false;
  }

  // Held by reference, so the shape must outlive the walker. Its functions must be set, as calling
  // an empty std::function throws.
  const JsonShape& shape_;
  Level level_ = Level::kDocument;
  int skip_ = 0;  // depth inside a value that is being skipped
  std::string key_;
  size_t index_ = 0;
  std::string error_;
};

}  // namespace

std::string Describe(const JsonValue& v) {
  switch (v.kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return v.boolean ? "true" : "false";
    case Kind::kInteger:
      return std::to_string(v.integer);
    case Kind::kUnsigned:
      return std::to_string(v.unsigned_);
    case Kind::kFloat:
      return v.text;
    case Kind::kString:
      // The limit counts bytes, not characters; a longer string is named by its kind alone, which
      // keeps error lines short.
      return v.text.size() <= 40 ? "văn bản \"" + v.text + "\"" : "văn bản";
    case Kind::kObject:
      return "đối tượng";
    case Kind::kArray:
      return "danh sách";
  }
  return "?";
}

// Callbacks run while the parse is still going on, so after a failure part of the data has already
// been delivered and the caller has to drop it.
Result<void> WalkJson(std::string_view text, const JsonShape& shape) {
  Walker walker(shape);
  const char* begin = text.data();
  if (!json::sax_parse(begin, begin + text.size(), &walker)) {
    return Fail(walker.error().empty() ? std::string("JSON không hợp lệ") : walker.error());
  }
  return {};
}

}  // namespace velmora::importer
