#include "legal/legal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "support/temp_dir.h"

namespace tvx::legal {
namespace {

class LegalText : public ::testing::Test {
 protected:
  void put(std::string_view name, std::string_view text) {
    ASSERT_TRUE(files::write(dir_ + "/" + std::string(name), text, 0644).ok());
  }

  tvx::testing::TempDir tmp_{"tvx-legal"};
  const std::string dir_ = tmp_.path;
};

TEST_F(LegalText, JoinsTrimmedPartsWithThreeNewlinesAndEndsWithOne) {
  struct Case {
    const char* terms;
    const char* licences;
    const char* want;
  };
  const Case cases[] = {
      {"Terms", "List", "Terms\n\n\nList\n"},
      // Blank lines and spaces at both ends go; those inside stay as written.
      {"\n\n  Terms\n\n  Section 2  \n\n", "\r\n\tList:\n\n  a\n  b\n\n\n",
       "Terms\n\n  Section 2\n\n\nList:\n\n  a\n  b\n"},
      {"Terms\r\n", " \fList\v", "Terms\n\n\nList\n"},
  };
  for (const Case& c : cases) {
    put(kTermsFile, c.terms);
    put(kLicencesFile, c.licences);
    auto text = TextFrom(dir_);
    ASSERT_TRUE(text.ok()) << text.error().text();
    EXPECT_EQ(*text, c.want) << "terms " << ::testing::PrintToString(c.terms);
  }
}

TEST_F(LegalText, MissingFileIsAnErrorThatNamesIt) {
  put(kLicencesFile, "List");
  auto noTerms = TextFrom(dir_);
  ASSERT_FALSE(noTerms.ok());
  EXPECT_NE(noTerms.error().text().find(dir_ + "/terms.txt"), std::string::npos) << noTerms.error().text();
  EXPECT_NE(noTerms.error().text().find("No such file"), std::string::npos) << noTerms.error().text();

  std::filesystem::remove(dir_ + "/licences.txt");
  put(kTermsFile, "Terms");
  auto noList = TextFrom(dir_);
  ASSERT_FALSE(noList.ok());
  EXPECT_NE(noList.error().text().find(dir_ + "/licences.txt"), std::string::npos) << noList.error().text();
}

TEST_F(LegalText, FileOfOnlyWhiteSpaceIsAnError) {
  // A licence list that the build failed to fill must not ship as if it were complete.
  put(kTermsFile, "Terms");
  put(kLicencesFile, " \n\n\t\n");
  auto text = TextFrom(dir_);
  ASSERT_FALSE(text.ok());
  EXPECT_NE(text.error().text().find("licences.txt is empty"), std::string::npos) << text.error().text();
}

TEST(LegalTerms, AgreementInTheSourceTreeNamesTheProductAndItsService) {
  const char* src = std::getenv("TVX_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "TVX_SOURCE_DIR is not set";
  auto terms = files::read(std::string(src) + "/src/legal/terms.txt");
  ASSERT_TRUE(terms.ok()) << terms.error().text();
  // The agreement is plain text: no tabs, no carriage returns, no line longer than a reader's
  // window, so the legal-text box and a terminal show it the same.
  EXPECT_EQ(terms->find('\t'), std::string::npos);
  EXPECT_EQ(terms->find('\r'), std::string::npos);
  std::size_t start = 0;
  for (std::size_t nl = terms->find('\n'); nl != std::string::npos; nl = terms->find('\n', start)) {
    EXPECT_LE(nl - start, 100u) << terms->substr(start, nl - start);
    start = nl + 1;
  }
  EXPECT_NE(terms->find("TavrixLink"), std::string::npos);
}

}  // namespace
}  // namespace tvx::legal
