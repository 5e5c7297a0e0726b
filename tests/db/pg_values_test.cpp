// Texts exchanged with the server: timestamps, parameters, array literals
// and the rewriting of start-up errors. No server needed.
#include <gtest/gtest.h>

#include "db/pg.h"
#include "db/pg_errors.h"

namespace velmora::db {
namespace {

using namespace std::chrono;

TEST(PgTimeTest, ReadsTheServersFormsInAnyZone) {
  const auto t = sys_days(year(2024) / 3 / 5) + 14h + 7min + 9s;
  const std::pair<const char*, TimePoint> cases[] = {
      {"2024-03-05 14:07:09+00", t},
      {"2024-03-05 21:07:09+07", t},
      {"2024-03-05 19:37:09+05:30", t},
      {"2024-03-05 10:07:09-04", t},
      {"2024-03-05 14:07:09.5+00", t + 500ms},
      {"2024-03-05 14:07:09.000001+00", t + 1us},
      {"2024-03-05T14:07:09Z", t},
      {"2024-03-05T21:07:09+0700", t},
      {"2024-03-05 14:07:09", t},
      {"1890-01-01 00:00:00+07:06:40", sys_days(year(1889) / 12 / 31) + 16h + 53min + 20s},
  };
  for (const auto& [text, want] : cases) {
    auto got = ParseTime(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, want) << text;
  }
  for (const char* bad : {"", "2024-03-05", "2024-13-05 00:00:00+00", "2024-03-05 14:07:09 BC", "infinity",
                          "2024-03-05 14:07+00", "2024-02-30 00:00:00+00"}) {
    EXPECT_FALSE(ParseTime(bad)) << bad;
  }
}

TEST(PgTimeTest, FormatsUtcWithMicroseconds) {
  const auto t = sys_days(year(2024) / 3 / 5) + 14h + 7min + 9s + 123456us + 789ns;
  EXPECT_EQ(FormatTime(t), "2024-03-05T14:07:09.123456Z");
  EXPECT_EQ(FormatTime(sys_days(year(1969) / 12 / 31) + 23h + 59min + 59s + 999999us),
            "1969-12-31T23:59:59.999999Z");
  auto back = ParseTime(FormatTime(t));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, floor<microseconds>(t));
}

TEST(PgParamTest, ConvertsValuesToText) {
  EXPECT_EQ(ToParam(std::nullopt), std::nullopt);
  EXPECT_EQ(ToParam(std::optional<int>()), std::nullopt);
  EXPECT_EQ(ToParam(std::optional<int>(5)), "5");
  EXPECT_EQ(ToParam(true), "true");
  EXPECT_EQ(ToParam(int64_t{-9000000000}), "-9000000000");
  EXPECT_EQ(ToParam(4.5), "4.5");
  EXPECT_EQ(ToParam(0.1), "0.1");
  EXPECT_EQ(ToParam("text"), "text");
  EXPECT_EQ(ToParam(static_cast<const char*>(nullptr)), std::nullopt);
  EXPECT_EQ(ArrayLiteral(std::vector<std::string>{}), "{}");
  EXPECT_EQ(ArrayLiteral(std::vector<std::string>{"a", "b,c", "q\"x", "s\\t", "NULL"}),
            "{\"a\",\"b,c\",\"q\\\"x\",\"s\\\\t\",\"NULL\"}");
  EXPECT_EQ(ArrayLiteral(std::vector<int64_t>{1, -2}), "{1,-2}");
}

TEST(PgErrorTest, StartUpErrorsKeepTheirCode) {
  auto e = ConnectErrorFromMessage(
      "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  3D000: database \"x\" does not exist\n"
      "LOCATION:  InitPostgres, postinit.c:948\n");
  EXPECT_EQ(e.message,
            "database chưa được tạo (connection to server at \"127.0.0.1\", port 5432 failed: FATAL: database "
            "\"x\" does not exist (SQLSTATE 3D000))");
  EXPECT_EQ(e.sqlstate, "3D000");

  auto client = ConnectErrorFromMessage(
      "connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n"
      "\tIs the server running on that host and accepting TCP/IP connections?\n");
  EXPECT_EQ(client.sqlstate, "");
  EXPECT_EQ(client.message,
            "không kết nối được PostgreSQL (máy chủ database chưa chạy hoặc sai địa chỉ, cổng) (connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n"
            "\tIs the server running on that host and accepting TCP/IP connections?)");
}

}  // namespace
}  // namespace velmora::db
