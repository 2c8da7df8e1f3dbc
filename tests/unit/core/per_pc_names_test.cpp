/*
 * Checks that a PC name turns into an app bundle's folder name and can be read back from the path
 * of a program inside it, and which strings count as PC names at all. The last test writes an icon
 * file in memory, reads it back, and feeds the reader damaged ones.
 */
#include "core/per_pc_names.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/icns.h"

namespace tvx {
namespace {

TEST(PerPCNames, BundleFolderAndBack) {
  EXPECT_EQ(desktopBundleName("pc1"), "TavrixLink PC1.app");
  struct Case {
    const char* exe;
    const char* pc;
  };
  // The name comes back trimmed and in lower case. It is empty when the prefix, the name or the
  // .app ending is absent.
  for (auto c : std::initializer_list<Case>{
           {"/x/TavrixLink PC1.app/Contents/MacOS/launcher", "pc1"},
           {"/x/TavrixLink Studio-PC.app/Contents/MacOS/launcher", "studio-pc"},
           {"/x/TavrixLink  pc2 .app/Contents/MacOS/launcher", "pc2"},
           {"/x/TavrixLink .app/Contents/MacOS/launcher", ""},
           {"/x/TavrixLink.app/Contents/MacOS/TavrixLinkDesktop", ""},
           {"/x/Other PC1.app/Contents/MacOS/launcher", ""},
           {"/x/TavrixLink PC1/Contents/MacOS/launcher", ""},
           {"launcher", ""},
       }) {
    EXPECT_EQ(pcFromBundle(c.exe), c.pc) << c.exe;
  }
}

TEST(PerPCNames, OnlyHostNameLabelsArePCNames) {
  for (const char* ok : {"pc1", "PC1", "studio-pc", "a", "0"}) EXPECT_TRUE(isPCName(ok)) << ok;
  // The last entry is 64 characters, one more than a host name label may have.
  for (const std::string& bad :
       std::vector<std::string>{"", "../x", "a/b", "pc.1", "pc 1", "pc\"1", "pé", "pc\x01", std::string(64, 'a')})
    EXPECT_FALSE(isPCName(bad)) << bad;
  EXPECT_TRUE(isPCName(std::string(63, 'a')));
}

TEST(IconFile, WritesAndReadsElements) {
  std::string file = icns::write({{"ic10", "PNGDATA"}, {"icp4", ""}});
  EXPECT_EQ(file.substr(0, 4), "icns");
  // The file header, then 8 + 7 for the first element and 8 + 0 for the empty one: 31 bytes.
  EXPECT_EQ(file.size(), 8u + 8 + 7 + 8);
  // The length is big-endian, so byte 7 alone holds it while the file is under 256 bytes.
  EXPECT_EQ(static_cast<unsigned char>(file[7]), file.size());
  auto back = icns::read(file);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].type, "ic10");
  EXPECT_EQ((*back)[0].data, "PNGDATA");
  EXPECT_EQ((*back)[1].type, "icp4");
  // The last one declares an element length of 1, less than the element's own 8-byte header.
  for (std::string broken : {std::string(""), std::string("icns"), file.substr(0, file.size() - 1),
                             std::string("xxxx\0\0\0\x08", 8), std::string("icns\0\0\0\x10ic10\0\0\0\x01", 16)})
    EXPECT_FALSE(icns::read(broken).ok());
}

}  // namespace
}  // namespace tvx
