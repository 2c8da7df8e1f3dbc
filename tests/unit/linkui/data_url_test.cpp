#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "core/base64.h"
#include "linkui/data_url.h"

namespace tvx::linkui {

TEST(Base64, StandardEncodingWithPadding) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {{"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& c : cases) EXPECT_EQ(base64Encode(c.in), c.want) << c.in;
  EXPECT_EQ(LogoDataURL("Man"), "data:image/png;base64,TWFu");
}

TEST(Base64, LongInputEncodesAsOneStream) {
  // Longer than one piece of the encoder, with a remainder, so the pieces must join seamlessly.
  std::string in(3 * 1024 * 1024 + 4, '\0');
  for (std::size_t i = 0; i < in.size(); i++) in[i] = static_cast<char>(i * 7 + i / 251);
  std::string out = base64Encode(in);
  ASSERT_EQ(out.size(), (in.size() + 2) / 3 * 4);
  EXPECT_EQ(out.find('='), out.size() - 2);
  std::string back(out.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(back.data()), reinterpret_cast<const unsigned char*>(out.data()),
                          static_cast<int>(out.size()));
  ASSERT_EQ(n, static_cast<int>(back.size()));
  back.resize(in.size());  // EVP_DecodeBlock keeps the padding's zero bytes
  EXPECT_EQ(back, in);
}

}  // namespace tvx::linkui
