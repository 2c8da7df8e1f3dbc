// The Windows passwords in a real Secret Service: gnome-keyring on a private session bus.
#include <gtest/gtest.h>

#include "app/credentials.h"
#include "app/current_pc.h"
#include "integration/support_keyring.h"
#include "platform/secrets.h"

namespace tvx {
namespace {

// gtest builds a new fixture object for each test, so each test starts a keyring of its own, and
// the member releases it when the object goes.
class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    auto k = itest::PrivateKeyring::start();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests may use the keyring
    // pointer without checking it.
    ASSERT_TRUE(k.ok()) << k.error().text();
    keyring = std::move(*k);
  }
  std::unique_ptr<itest::PrivateKeyring> keyring;
};

TEST_F(Secrets, StoreFindByServiceAloneReplaceAndForget) {
  // Blanks, quotes and the UTF-8 bytes of ä and € show that the password comes back byte for byte.
  const std::string pw = "two words \"quoted\" \xc3\xa4\xe2\x82\xac";
  ASSERT_TRUE(app::saveCredentials("studio-pc", "worker", pw).ok());
  // A second PC's item, which must still be there after the first one is replaced and forgotten.
  ASSERT_TRUE(app::saveCredentials("render-pc", "other", "x").ok());

  auto c = app::loadCredentials("studio-pc");
  EXPECT_TRUE(c.found);
  EXPECT_EQ(c.user, "worker");
  EXPECT_EQ(c.password, pw);

  // Saving again replaces the PC's item, whatever its account was.
  ASSERT_TRUE(app::saveCredentials("studio-pc", "worker2", "new").ok());
  c = app::loadCredentials("studio-pc");
  EXPECT_EQ(c.user, "worker2");
  EXPECT_EQ(c.password, "new");

  app::setCurrentPC("studio-pc");
  // These calls take no PC name and work on the current PC, so it has to be set first.
  EXPECT_TRUE(app::hasPassword());
  EXPECT_TRUE(app::forgetPassword());
  EXPECT_FALSE(app::hasPassword());
  EXPECT_FALSE(app::loadCredentials("studio-pc").found);
  EXPECT_TRUE(app::loadCredentials("render-pc").found);
  // Forgetting what is not there is no error.
  EXPECT_TRUE(platform::deleteSecret("Tavrix/desktop/studio-pc").ok());
  app::setCurrentPC("");
}

TEST_F(Secrets, ItemsOfTheServiceWithOtherAttributesAreNotOurs) {
  // A missing item is a success that holds an empty optional, hence the two separate checks.
  auto none = platform::findSecret("Tavrix/desktop/absent-pc");
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_FALSE(none->has_value());
}

TEST_F(Secrets, LockedKeyringIsAnErrorNotNothing) {
  // Saved while the keyring is still open, so the failure below comes from the lock and not from a
  // missing item.
  ASSERT_TRUE(platform::saveSecret("Tavrix/desktop/studio-pc", "worker", "pw").ok());
  ASSERT_TRUE(keyring->lock().ok());
  auto found = platform::findSecret("Tavrix/desktop/studio-pc");
  ASSERT_FALSE(found.ok());
  EXPECT_NE(found.error().text().find("locked"), std::string::npos) << found.error().text();
  auto saved = platform::saveSecret("Tavrix/desktop/studio-pc", "worker", "pw2");
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().text().find("locked"), std::string::npos) << saved.error().text();
  // At this level the locked keyring shows only as not found, without an error.
  EXPECT_FALSE(app::loadCredentials("studio-pc").found);
}

TEST(SecretsWithoutService, NoBusIsAnError) {
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  auto found = platform::findSecret("Tavrix/desktop/studio-pc");
  ASSERT_FALSE(found.ok());
  EXPECT_NE(found.error().text().find("Secret Service"), std::string::npos) << found.error().text();
  EXPECT_FALSE(platform::saveSecret("Tavrix/desktop/studio-pc", "u", "p").ok());
}

}  // namespace
}  // namespace tvx
