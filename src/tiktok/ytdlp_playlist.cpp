// Reading yt-dlp's channel listing. A whole channel can run to tens of
// thousands of entries, each carrying keys we never read (formats, artists,
// signed thumbnail links), so the document is walked with nlohmann's SAX
// interface: only the wanted keys are kept, everything else is skipped as
// it streams past, and no DOM is ever built. Integers arrive as the parser
// read them, so a counter is never rounded through a double.
//
// TikTok does not always send an entry's statistics, and what it sends is
// not always a number. A counter that is absent, null or empty is unknown
// (never 0), and so is one that cannot be a count: negative, beyond any
// real count, or not a number at all. One such value costs its own field,
// never the whole listing; the entries that held one are counted.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/cause.h"
#include "base/strings.h"
#include "tiktok/ytdlp_internal.h"

namespace velmora::tiktok {
namespace {

using json = nlohmann::json;

// Where the next value of the document belongs.
enum class Level { kDocument, kTop, kEntries, kEntry, kThumbs, kThumb, kDone };

// The keys read; kOther is every key that is skipped.
enum class Field {
  kOther, kId, kEntries, kTitle, kDescription, kUrl, kChannel, kChannelId,
  kTimestamp, kViews, kLikes, kComments, kShares, kSaves, kDuration, kThumbnails,
};

// What the current place accepts.
enum class Want { kAny, kDocument, kObject, kList, kText, kNumber };

const char* WantText(Want w) {
  switch (w) {
    case Want::kDocument: return "một đối tượng JSON";
    case Want::kObject: return "đối tượng";
    case Want::kList: return "danh sách";
    case Want::kText: return "văn bản";
    case Want::kNumber: return "số";
    case Want::kAny: break;
  }
  return "giá trị";
}

Field TopField(std::string_view k) {
  if (k == "id") return Field::kId;
  if (k == "entries") return Field::kEntries;
  return Field::kOther;
}

Field EntryField(std::string_view k) {
  switch (k.size()) {
    case 2: return k == "id" ? Field::kId : Field::kOther;
    case 3: return k == "url" ? Field::kUrl : Field::kOther;
    case 5: return k == "title" ? Field::kTitle : Field::kOther;
    case 7: return k == "channel" ? Field::kChannel : Field::kOther;
    case 8: return k == "duration" ? Field::kDuration : Field::kOther;
    case 9: return k == "timestamp" ? Field::kTimestamp : Field::kOther;
    case 10:
      if (k == "view_count") return Field::kViews;
      if (k == "like_count") return Field::kLikes;
      if (k == "save_count") return Field::kSaves;
      if (k == "channel_id") return Field::kChannelId;
      if (k == "thumbnails") return Field::kThumbnails;
      return Field::kOther;
    case 11: return k == "description" ? Field::kDescription : Field::kOther;
    case 12: return k == "repost_count" ? Field::kShares : Field::kOther;
    case 13: return k == "comment_count" ? Field::kComments : Field::kOther;
    default: return Field::kOther;
  }
}

bool IsText(Field f) {
  return f == Field::kId || f == Field::kTitle || f == Field::kDescription || f == Field::kUrl ||
         f == Field::kChannel || f == Field::kChannelId;
}
bool IsNumber(Field f) {
  return f == Field::kTimestamp || f == Field::kViews || f == Field::kLikes || f == Field::kComments ||
         f == Field::kShares || f == Field::kSaves || f == Field::kDuration;
}

// The most views (or likes, comments…) a video can plausibly show: a
// thousand times anything TikTok has ever counted. A larger value is a
// placeholder or a fault (INT64_MAX has been seen) and stays unknown.
constexpr int64_t kMaxCount = 1'000'000'000'000;

// A posting time further ahead of the listing than clock skew explains.
constexpr auto kFutureSlack = std::chrono::hours(24);

// A number written as text ("12", " 1.5e3 "): its value, or nullopt when
// the text is not a number.
std::optional<double> NumberText(std::string_view s, std::optional<int64_t>* exact) {
  std::string t = Trim(s);
  if (!t.empty() && t.front() == '+') t.erase(0, 1);
  const char* b = t.data();
  const char* e = b + t.size();
  int64_t i = 0;
  if (auto [p, ec] = std::from_chars(b, e, i); ec == std::errc() && p == e) {
    *exact = i;
    return static_cast<double>(i);
  }
  double d = 0;
  if (auto [p, ec] = std::from_chars(b, e, d); p == e && !t.empty() &&
                                               (ec == std::errc() || ec == std::errc::result_out_of_range)) {
    return ec == std::errc() ? d : HUGE_VAL;
  }
  return std::nullopt;
}


// The latest Unix second a system_clock time point can hold; a later
// timestamp would overflow the conversion.
constexpr int64_t kMaxUnixSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(model::TimePoint::duration::max()).count();

struct Entry {
  std::string id, title, description, url, channel, channel_id, thumb;
  int64_t timestamp = 0;
  std::optional<int64_t> views, likes, comments, shares, saves;
  int duration = 0;
  bool invalid = false;  // a value was refused (and left unknown)
};

class PlaylistReader {
 public:
  PlaylistReader(const std::string& handle, model::TimePoint now)
      : handle_(handle),
        latest_posting_(std::chrono::duration_cast<std::chrono::seconds>(
                            (now + kFutureSlack).time_since_epoch()).count()) {}

  const std::string& error() const { return error_; }

  // Text was repaired before parsing: count the entries it touched.
  void SetRepairing() { repairing_ = true; }

  Listing Finish() {
    Listing l;
    l.repaired = repaired_;
    l.unknown = unknown_;
    l.invalid = invalid_;
    l.sec_uid = id_.empty() ? std::move(first_channel_id_) : std::move(id_);
    l.name = std::move(name_);
    l.videos = std::move(videos_);
    return l;
  }

  // ---- nlohmann's SAX interface ----
  bool null() {
    if (skip_ > 0) return true;
    switch (level_) {
      case Level::kDocument:  // "null" is a listing with nothing in it
        level_ = Level::kDone;
        return true;
      case Level::kTop:
        if (field_ == Field::kEntries) ResetEntries();
        return true;
      case Level::kEntries:  // an empty entry, left out for want of an id
        ++entry_index_;
        return true;
      case Level::kEntry:
        if (field_ == Field::kThumbnails) entry_.thumb.clear();
        return true;
      case Level::kThumbs:
        ++thumb_index_;
        return true;
      default:
        return true;
    }
  }
  bool boolean(bool) {
    if (skip_ > 0 || Wanted() == Want::kAny) return true;
    if (Wanted() == Want::kNumber) return Refuse();
    return Mismatch("đúng/sai");
  }
  bool number_integer(json::number_integer_t v) {
    if (skip_ > 0 || Wanted() == Want::kAny) return true;
    if (Wanted() != Want::kNumber) return Mismatch("số");
    SetNumber(v);
    return true;
  }
  bool number_unsigned(json::number_unsigned_t v) {
    if (skip_ > 0 || Wanted() == Want::kAny) return true;
    if (Wanted() != Want::kNumber) return Mismatch("số");
    if (v > static_cast<uint64_t>(INT64_MAX)) return Refuse();
    SetNumber(static_cast<int64_t>(v));
    return true;
  }
  bool number_float(json::number_float_t v, const json::string_t&) {
    if (skip_ > 0 || Wanted() == Want::kAny) return true;
    if (Wanted() != Want::kNumber) return Mismatch("số");
    SetFloat(v);
    return true;
  }
  bool string(json::string_t& s) {
    if (repairing_ && level_ >= Level::kEntry && level_ != Level::kDone &&
        s.find("\xEF\xBF\xBD") != std::string::npos) {
      entry_repaired_ = true;
    }
    if (skip_ > 0 || Wanted() == Want::kAny) return true;
    if (Wanted() == Want::kNumber) {
      SetNumberText(s);
      return true;
    }
    if (Wanted() != Want::kText) return Mismatch("văn bản");
    SetText(s);
    return true;
  }
  bool binary(json::binary_t&) { return Bad("dữ liệu nhị phân không phải JSON"); }
  bool start_object(std::size_t) {
    if (skip_ > 0) return ++skip_, true;
    switch (Wanted()) {
      case Want::kAny:
        skip_ = 1;
        return true;
      case Want::kNumber:  // an object where a number belongs is skipped
        skip_ = 1;
        return Refuse();
      case Want::kDocument:
        level_ = Level::kTop;
        return true;
      case Want::kObject:
        if (level_ == Level::kEntries) {
          entry_ = Entry{};
          entry_repaired_ = false;
          level_ = Level::kEntry;
        } else {
          level_ = Level::kThumb;
        }
        field_ = Field::kOther;
        return true;
      default:
        return Mismatch("đối tượng");
    }
  }
  bool end_object() {
    if (skip_ > 0) return --skip_, true;
    if (level_ == Level::kTop) {
      level_ = Level::kDone;
    } else if (level_ == Level::kEntry) {
      FinishEntry();
      level_ = Level::kEntries;
    } else if (level_ == Level::kThumb) {
      ++thumb_index_;
      level_ = Level::kThumbs;
    }
    return true;
  }
  bool start_array(std::size_t) {
    if (skip_ > 0) return ++skip_, true;
    Want w = Wanted();
    if (w == Want::kAny) {
      skip_ = 1;
      return true;
    }
    if (w == Want::kNumber) {  // so is a list
      skip_ = 1;
      return Refuse();
    }
    if (w != Want::kList) return Mismatch("danh sách");
    if (level_ == Level::kTop) {
      ResetEntries();
      level_ = Level::kEntries;
    } else {
      entry_.thumb.clear();
      thumb_index_ = 0;
      level_ = Level::kThumbs;
    }
    return true;
  }
  bool end_array() {
    if (skip_ > 0) return --skip_, true;
    level_ = level_ == Level::kEntries ? Level::kTop : Level::kEntry;
    return true;
  }
  bool key(json::string_t& k) {
    if (skip_ > 0) return true;
    key_.assign(k);
    for (char& c : key_) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    switch (level_) {
      case Level::kTop: field_ = TopField(key_); break;
      case Level::kEntry: field_ = EntryField(key_); break;
      case Level::kThumb: field_ = key_ == "url" ? Field::kUrl : Field::kOther; break;
      default: field_ = Field::kOther; break;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception& ex) {
    return Bad(ExplainJsonError(ex.what()));
  }

 private:
  Want Wanted() const {
    switch (level_) {
      case Level::kDocument: return Want::kDocument;
      case Level::kTop:
        if (field_ == Field::kId) return Want::kText;
        if (field_ == Field::kEntries) return Want::kList;
        return Want::kAny;
      case Level::kEntries:
      case Level::kThumbs: return Want::kObject;
      case Level::kEntry:
        if (IsText(field_)) return Want::kText;
        if (IsNumber(field_)) return Want::kNumber;
        if (field_ == Field::kThumbnails) return Want::kList;
        return Want::kAny;
      case Level::kThumb: return field_ == Field::kUrl ? Want::kText : Want::kAny;
      case Level::kDone: break;
    }
    return Want::kAny;
  }

  std::string Path() const {
    std::string entry = "entries[" + std::to_string(entry_index_) + "]";
    switch (level_) {
      case Level::kTop: return key_;
      case Level::kEntries: return entry;
      case Level::kEntry: return entry + "." + key_;
      case Level::kThumbs: return entry + ".thumbnails[" + std::to_string(thumb_index_) + "]";
      case Level::kThumb: return entry + ".thumbnails[" + std::to_string(thumb_index_) + "]." + key_;
      default: return {};
    }
  }

  bool Mismatch(const char* got) {
    std::string where = Path();
    std::string msg = std::string("cần ") + WantText(Wanted()) + ", gặp " + got;
    return Bad(where.empty() ? msg : where + ": " + msg);
  }

  bool Bad(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  void SetText(std::string& s) {
    switch (level_) {
      case Level::kTop: id_.assign(s); return;
      case Level::kThumb:
        if (thumb_index_ == 0) entry_.thumb.assign(s);
        return;
      default: break;
    }
    switch (field_) {
      case Field::kId: entry_.id.assign(s); break;
      case Field::kTitle: entry_.title.assign(s); break;
      case Field::kDescription: entry_.description.assign(s); break;
      case Field::kUrl: entry_.url.assign(s); break;
      case Field::kChannel: entry_.channel.assign(s); break;
      case Field::kChannelId: entry_.channel_id.assign(s); break;
      default: break;
    }
  }

  // The counter the current key names, or null for the other numbers.
  std::optional<int64_t>* Counter() {
    switch (field_) {
      case Field::kViews: return &entry_.views;
      case Field::kLikes: return &entry_.likes;
      case Field::kComments: return &entry_.comments;
      case Field::kShares: return &entry_.shares;
      case Field::kSaves: return &entry_.saves;
      default: return nullptr;
    }
  }

  // A value that cannot stand where it was found: the field stays as if it
  // were absent (a counter unknown, the timestamp missing, the duration 0),
  // the entry counts as repaired, and reading goes on.
  bool Refuse() {
    entry_.invalid = true;
    if (auto* c = Counter()) c->reset();
    if (field_ == Field::kTimestamp) entry_.timestamp = 0;
    if (field_ == Field::kDuration) entry_.duration = 0;
    return true;
  }

  void SetNumber(int64_t v) {
    if (auto* c = Counter()) {
      if (v < 0 || v > kMaxCount) {
        Refuse();
      } else {
        *c = v;
      }
      return;
    }
    switch (field_) {
      case Field::kTimestamp: entry_.timestamp = v; break;
      case Field::kDuration:
        if (v < 0 || v > INT_MAX) {
          Refuse();
        } else {
          entry_.duration = static_cast<int>(v);
        }
        break;
      default: break;
    }
  }

  // Fractions are cut toward zero (59.9 seconds are 59); a value that is
  // not finite or does not fit is refused.
  void SetFloat(double v) {
    // 2^63 is exactly representable; anything from there up does not fit.
    if (!std::isfinite(v) || v >= 9223372036854775808.0 || v < -9223372036854775808.0) {
      Refuse();
      return;
    }
    SetNumber(static_cast<int64_t>(std::trunc(v)));
  }

  // A number written as text is read; empty text is an absent value.
  void SetNumberText(const std::string& s) {
    if (Trim(s).empty()) {
      if (auto* c = Counter()) c->reset();
      if (field_ == Field::kTimestamp) entry_.timestamp = 0;
      if (field_ == Field::kDuration) entry_.duration = 0;
      return;
    }
    std::optional<int64_t> exact;
    std::optional<double> d = NumberText(s, &exact);
    if (!d) {
      Refuse();
    } else if (exact) {
      SetNumber(*exact);
    } else {
      SetFloat(*d);
    }
  }

  // A later "entries" key replaces the earlier list, as it would in a map.
  void ResetEntries() {
    videos_.clear();
    name_.clear();
    first_channel_id_.clear();
    entry_index_ = 0;
  }

  void FinishEntry() {
    ++entry_index_;
    if (entry_repaired_) ++repaired_;
    Entry& e = entry_;
    if (e.timestamp > latest_posting_) {  // "posted" centuries ahead: no usable time
      e.timestamp = 0;
      e.invalid = true;
    }
    if (e.id.empty() || e.timestamp <= 0) {
      if (e.invalid && !e.id.empty()) ++invalid_;  // left out for a refused value
      return;
    }
    if (!e.url.empty() && !IsWebLink(e.url)) {
      e.url.clear();
      e.invalid = true;
    }
    if (!e.thumb.empty() && !IsWebLink(e.thumb)) {
      e.thumb.clear();
      e.invalid = true;
    }
    if (e.invalid) {
      ++invalid_;
    } else if (!e.views || !e.likes || !e.comments || !e.shares || !e.saves) {
      ++unknown_;
    }
    if (name_.empty() && !e.channel.empty()) name_ = e.channel;
    if (first_channel_id_.empty() && !e.channel_id.empty()) first_channel_id_ = e.channel_id;

    model::VideoIn& v = videos_.emplace_back();
    v.URL = e.url.empty() ? "https://" + std::string(kTikTokHost) + "/@" + handle_ + "/video/" + e.id
                          : std::move(e.url);
    v.TikTokID = std::move(e.id);
    v.Caption = Trim(e.description.empty() ? e.title : e.description);
    v.PostedAt = model::TimePoint(std::chrono::seconds(std::min(e.timestamp, kMaxUnixSeconds)));
    v.Duration = e.duration;
    v.ThumbURL = std::move(e.thumb);
    v.Views = e.views;
    v.Likes = e.likes;
    v.Comments = e.comments;
    v.Shares = e.shares;
    v.Saves = e.saves;
  }

  const std::string& handle_;
  const int64_t latest_posting_;  // Unix seconds
  Level level_ = Level::kDocument;
  Field field_ = Field::kOther;
  int skip_ = 0;  // depth inside a value that is being skipped
  std::string key_;
  size_t entry_index_ = 0;
  size_t thumb_index_ = 0;
  Entry entry_;
  std::string id_;
  std::string name_;
  std::string first_channel_id_;
  std::vector<model::VideoIn> videos_;
  std::string error_;
  bool repairing_ = false;
  bool entry_repaired_ = false;
  int repaired_ = 0;
  int unknown_ = 0;
  int invalid_ = 0;
};

}  // namespace

Result<Listing> parsePlaylist(std::string_view text, const std::string& handle, model::TimePoint now) {
  PlaylistReader reader(handle, now);
  // One caption with a broken byte must not cost the whole channel: the
  // text is repaired (U+FFFD) and the entries touched are counted.
  size_t bad = 0;
  std::string repaired = RepairUTF8(text, &bad);
  if (bad > 0) {
    reader.SetRepairing();
    text = repaired;
  }
  bool ok = false;
  try {
    ok = json::sax_parse(text.data(), text.data() + text.size(), &reader);
  } catch (const json::exception& ex) {
    return Fail(ExplainJsonError(ex.what()));
  }
  if (!ok) return Fail(reader.error().empty() ? std::string("JSON không hợp lệ") : reader.error());
  return reader.Finish();
}

}  // namespace velmora::tiktok
