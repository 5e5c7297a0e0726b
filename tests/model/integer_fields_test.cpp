// Integer fields inside records get the checks of direct bridge arguments:
// a value the field cannot hold is refused by name instead of wrapping, and
// only whole numbers are integers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/hooks.h"
#include "model/rule.h"
#include "model/video.h"

namespace velmora::model {
namespace {

struct Case {
  const char* record;
  const char* json;
  const char* error;  // "" when it decodes
};

// Decodes `json` as the named record; the error text, or "".
std::string DecodeError(const Case& c) {
  try {
    auto j = nlohmann::json::parse(c.json);
    std::string what = c.record;
    if (what == "Rule") (void)j.get<Rule>();
    else if (what == "VideoFilter") (void)j.get<VideoFilter>();
    else if (what == "AlertFilter") (void)j.get<AlertFilter>();
    else if (what == "HookFilter") (void)j.get<HookFilter>();
    else ADD_FAILURE() << "unknown record " << what;
    return "";
  } catch (const nlohmann::json::exception& e) {
    std::string text = e.what();
    auto close = text.find("] ");
    return close == std::string::npos ? text : text.substr(close + 2);
  }
}

TEST(IntegerFieldsTest, OutOfRangeIsRefusedByName) {
  const Case cases[] = {
      {"Rule", R"({"max_age_hours": 4294967297})", "max_age_hours: số nằm ngoài phạm vi cho phép"},
      {"Rule", R"({"max_age_hours": -4294967297})", "max_age_hours: số nằm ngoài phạm vi cho phép"},
      {"Rule", R"({"max_age_hours": 1e30})", "max_age_hours: số nằm ngoài phạm vi cho phép"},
      {"Rule", R"({"max_age_hours": 24})", ""},
      {"Rule", R"({"max_age_hours": 24.0})", ""},
      {"Rule", R"({"max_age_hours": 2.5})", "max_age_hours: cần số nguyên"},
      {"Rule", R"({"id": 18446744073709551615})", "id: số nằm ngoài phạm vi cho phép"},
      {"Rule", R"({"id": 9007199254740993})", ""},
      {"VideoFilter", R"({"page_size": 4294967297})", "page_size: số nằm ngoài phạm vi cho phép"},
      {"VideoFilter", R"({"page": 2147483648})", "page: số nằm ngoài phạm vi cho phép"},
      {"VideoFilter", R"({"page": 2147483647})", ""},
      {"AlertFilter", R"({"limit": 4294967297})", "limit: số nằm ngoài phạm vi cho phép"},
      {"AlertFilter", R"({"days": "3"})", "days: cần số nguyên"},
      {"HookFilter", R"({"limit": 4294967297})", "limit: số nằm ngoài phạm vi cho phép"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.record) + " " + c.json);
    EXPECT_EQ(DecodeError(c), c.error);
  }
}

TEST(IntegerFieldsTest, ValuesInRangeKeepTheirValue) {
  auto rule = nlohmann::json::parse(R"({"max_age_hours": 48.0, "id": 9007199254740993})").get<Rule>();
  EXPECT_EQ(rule.MaxAgeHours, std::optional<int>(48));
  EXPECT_EQ(rule.ID, 9007199254740993LL);
  auto page = nlohmann::json::parse(R"({"page_size": 100, "page": -1})").get<VideoFilter>();
  EXPECT_EQ(page.PageSize, 100);
  EXPECT_EQ(page.Page, -1);
}

}  // namespace
}  // namespace velmora::model
