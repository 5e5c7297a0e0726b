// The database address over the bridge: its password stays out of GetDSN's
// answer, as in the status, and the masked address sent back unchanged
// (testing or saving the settings field as it was shown) means the stored
// one.
#include "app/app_http_fixture.h"

namespace velmora::app::testing {
namespace {

class DsnMaskTest : public AppHttpTest {};

TEST_F(DsnMaskTest, GetDSNHidesThePasswordAndTheMaskMeansTheStoredAddress) {
  const std::string stored = config::Load().config.DSN;
  const std::string masked = config::MaskDSN(stored);
  ASSERT_NE(masked, stored) << "the test database's address carries a password";
  ASSERT_NE(masked.find(":***@"), std::string::npos) << masked;

  J shown = Ok("GetDSN");
  EXPECT_EQ(shown, masked);
  EXPECT_EQ(Ok("GetStatus")["dsn_masked"], masked);

  // Testing the field as shown connects with the stored password.
  J version = Call("TestDB", J::array({"  " + masked + "  "}));
  ASSERT_TRUE(version.contains("result")) << version;
  EXPECT_TRUE(version["result"].get<std::string>().starts_with("PostgreSQL ")) << version;

  // Saving it as shown keeps the stored address, and the program
  // reconnects with it.
  EventStream& events = Listen();
  auto readies = [&] {
    size_t n = 0;
    for (const auto& e : events.events()) n += e.name == "db:ready";
    return n;
  };
  Ok("SaveDSN", J::array({masked}));
  EXPECT_EQ(config::Load().config.DSN, stored);
  ASSERT_TRUE(Eventually([&] { return readies() == 1; }, 60s)) << LogText();
  EXPECT_TRUE(Ok("GetStatus")["db_ready"].get<bool>());
  EXPECT_EQ(Ok("GetDSN"), masked);

  // A masked address for another database is not the stored one: it is
  // taken as typed, and its "***" is no password.
  std::string other = masked;
  other.replace(other.rfind('/'), std::string::npos, "/khac?sslmode=disable&connect_timeout=5");
  J refused = Call("TestDB", J::array({other}));
  ASSERT_TRUE(refused.contains("error")) << refused;
  EXPECT_EQ(config::Load().config.DSN, stored);
}

}  // namespace
}  // namespace velmora::app::testing
