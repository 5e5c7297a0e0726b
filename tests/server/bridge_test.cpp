#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_target.h"
#include "server/bridge.h"

namespace velmora::server::testing {
namespace {

using nlohmann::json;

struct Case {
  const char* method;
  const char* args;   // JSON text
  const char* reply;  // the whole expected reply, JSON text
};

class BridgeTableTest : public ::testing::TestWithParam<Case> {};

TEST_P(BridgeTableTest, DecodesCallsAndEncodes) {
  const Case& c = GetParam();
  Fake fake;
  json reply = CallFake(fake, c.method, json::parse(c.args));
  EXPECT_EQ(reply, json::parse(c.reply)) << c.method << " " << c.args;
}

INSTANTIATE_TEST_SUITE_P(
    Integers, BridgeTableTest,
    ::testing::Values(
        Case{"Add", "[2, 3]", R"({"result": 5})"},
        Case{"Add", "[-7, 2]", R"({"result": -5})"},
        Case{"Add", "[2]", R"({"result": 2})"},
        Case{"Add", "[]", R"({"result": 0})"},
        Case{"Add", "[null, 4]", R"({"result": 4})"},
        Case{"Add", "[2.0, 3]", R"({"result": 5})"},
        Case{"Add", "[2.5, 3]",
             R"({"error": "tham số 1 của Add không hợp lệ: cần số nguyên, nhận được số thực"})"},
        Case{"Add", R"(["2", 3])",
             R"({"error": "tham số 1 của Add không hợp lệ: cần số nguyên, nhận được văn bản"})"},
        Case{"Add", "[1, true]",
             R"({"error": "tham số 2 của Add không hợp lệ: cần số nguyên, nhận được đúng/sai"})"},
        Case{"Add", "[1, [1]]",
             R"({"error": "tham số 2 của Add không hợp lệ: cần số nguyên, nhận được danh sách"})"},
        Case{"Add", "[1099511627776, 1]",
             R"({"error": "tham số 1 của Add không hợp lệ: số nằm ngoài phạm vi cho phép"})"},
        Case{"Add", "[-1099511627776, 1]",
             R"({"error": "tham số 1 của Add không hợp lệ: số nằm ngoài phạm vi cho phép"})"},
        Case{"Add", "[1, 2, 3]",
             R"({"error": "yêu cầu không hợp lệ: Add nhận tối đa 2 tham số, nhận được 3"})"}));

INSTANTIATE_TEST_SUITE_P(
    Scalars, BridgeTableTest,
    ::testing::Values(
        Case{"Join", R"(["a", 9007199254740993, true, 0.5])",
             R"({"result": "a|9007199254740993|true|0.5"})"},
        Case{"Join", R"(["a", 1, false, 2])", R"({"result": "a|1|false|2"})"},
        Case{"Join", "[]", R"({"result": "|0|false|0"})"},
        Case{"Join", "[1]",
             R"({"error": "tham số 1 của Join không hợp lệ: cần văn bản, nhận được số"})"},
        Case{"Join", R"(["a", 1, 1])",
             R"({"error": "tham số 3 của Join không hợp lệ: cần đúng/sai, nhận được số"})"},
        Case{"Join", R"(["a", 1, false, "y"])",
             R"({"error": "tham số 4 của Join không hợp lệ: cần số, nhận được văn bản"})"},
        Case{"Join", R"(["a", {}, 5, 6])",
             R"({"error": "tham số 2 của Join không hợp lệ: cần số nguyên, nhận được đối tượng"})"}));

INSTANTIATE_TEST_SUITE_P(
    RecordsAndLists, BridgeTableTest,
    ::testing::Values(
        Case{"Move", R"([{"x": 1, "label": "a"}, 2])", R"({"result": {"x": 3, "label": "a"}})"},
        Case{"Move", R"([{"label": "a"}])", R"({"result": {"x": 0, "label": "a"}})"},
        Case{"Move", "[null, 5]", R"({"result": {"x": 5, "label": ""}})"},
        Case{"Move", R"([{"x": "1"}])",
             R"({"error": "tham số 1 của Move không hợp lệ: cần số, nhận được văn bản"})"},
        Case{"Reverse", R"([["a", "b", "c"]])", R"({"result": ["c", "b", "a"]})"},
        Case{"Reverse", "[]", R"({"result": []})"},
        Case{"Reverse", R"([["a", 1]])",
             R"({"error": "tham số 1 của Reverse không hợp lệ: cần văn bản, nhận được số"})"},
        Case{"Maybe", "[null]", R"({"result": null})"},
        Case{"Maybe", "[21]", R"({"result": 42})"},
        Case{"Maybe", R"(["x"])",
             R"({"error": "tham số 1 của Maybe không hợp lệ: cần số nguyên, nhận được văn bản"})"}));

INSTANTIATE_TEST_SUITE_P(
    ResultsAndFailures, BridgeTableTest,
    ::testing::Values(
        Case{"Check", R"([{"x": 4}])", R"({"result": {"x": 4, "label": ""}})"},
        Case{"Check", R"([{"x": -1}])", R"({"error": "x âm"})"},
        Case{"Save", R"(["ok"])", R"({"result": null})"},
        Case{"Save", "[]", R"({"error": "nội dung trống"})"},
        Case{"Version", "[]", R"({"result": "1.0"})"},
        Case{"Touch", "[]", R"({"result": null})"},
        Case{"Touch", "[1]",
             R"({"error": "yêu cầu không hợp lệ: Touch nhận tối đa 0 tham số, nhận được 1"})"},
        Case{"Throw", "[1]", R"({"error": "hỏng rồi"})"},
        Case{"ThrowOdd", "[]", R"({"error": "lỗi nội bộ không xác định"})"},
        Case{"Nope", "[]", R"({"error": "không có hàm Nope"})"},
        Case{"add", "[1, 2]", R"({"error": "không có hàm add"})"},
        Case{"Add", R"({"a": 1})",
             R"({"error": "yêu cầu không hợp lệ: các tham số phải là một mảng JSON"})"},
        Case{"Add", "null",
             R"({"error": "yêu cầu không hợp lệ: các tham số phải là một mảng JSON"})"}));

TEST(BridgeDispatch, CallsTheMethodOnlyWhenEveryArgumentDecodes) {
  Fake fake;
  EXPECT_EQ(CallFake(fake, "Save", json::array({"x"})), json::parse(R"({"result": null})"));
  EXPECT_EQ(fake.saved, "x");
  EXPECT_TRUE(CallFake(fake, "Save", json::array({7})).contains("error"));
  EXPECT_TRUE(CallFake(fake, "Save", json::array({"y", "z"})).contains("error"));
  EXPECT_EQ(fake.saved, "x");

  CallFake(fake, "Touch", json::array());
  CallFake(fake, "Touch", json::array({1}));
  EXPECT_EQ(fake.touched, 1);
}

}  // namespace
}  // namespace velmora::server::testing
