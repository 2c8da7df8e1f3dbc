#include "legal/licence_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tvx::legal {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The search resumes one character after each match, not after its end, so overlapping matches
// count too: "aa" is found twice in "aaa".
std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// --- tracing libraries to packages ---

TEST(LicenceTrace, LddGivesResolvedPathsOnly) {
  // The sample mixes the forms a line can take: a name with no path (linux-vdso), an arrow with a
  // path, an arrow with nothing but an address (libold), a bare path without an arrow (the
  // loader), and libc a second time.
  const char* out =
      "\tlinux-vdso.so.1 (0x00007ffc8a1f2000)\n"
      "\tlibwebkit2gtk-4.1.so.0 => /lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0 (0x00007f2090800000)\n"
      "\tlibc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x00007f2090600000)\n"
      "\tlibold.so.1 =>  (0x00007f2090500000)\n"
      "\t/lib64/ld-linux-x86-64.so.2 (0x00007f2096239000)\n"
      "\tlibc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x00007f2090600000)\n";
  auto libs = parseLdd(out);
  ASSERT_TRUE(libs.ok()) << libs.error().text();
  // ElementsAre also fixes the order: paths come as ldd printed them, and the repeated libc adds
  // nothing. The vdso and libold lines have no path to give, so six lines leave three entries.
  EXPECT_THAT(*libs, ElementsAre("/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0", "/lib/x86_64-linux-gnu/libc.so.6",
                                 "/lib64/ld-linux-x86-64.so.2"));
}

// One unresolved library fails the whole parse even though libc was found, so a list cannot
// quietly leave a library out.
TEST(LicenceTrace, LibraryThatLddCannotFindIsAnError) {
  auto libs = parseLdd("\tlibc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x1)\n\tlibgone.so.3 => not found\n");
  ASSERT_FALSE(libs.ok());
  EXPECT_THAT(libs.error().text(), HasSubstr("libgone.so.3 not found"));
}

TEST(LicenceTrace, DpkgSearchMapsPathsToPackagesWithoutArchitecture) {
  const char* out =
      "libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6\n"
      "diversion by dash from: /bin/sh\n"
      "diversion by dash to: /bin/sh.distrib\n"
      "libgtk-3-common: /usr/share/themes/Default/gtk-3.0/gtk-keys.css\n"
      "libfoo1:amd64, libfoo1:i386: /usr/share/doc/libfoo1\n";
  auto owners = parseDpkgSearch(out);
  // Five lines give three keys, since neither diversion line names an owner. The size is checked
  // before the lookups because operator[] on a standard map adds an entry for a path it lacks.
  EXPECT_EQ(owners.size(), 3u);
  EXPECT_THAT(owners["/lib/x86_64-linux-gnu/libc.so.6"], ElementsAre("libc6"));
  EXPECT_THAT(owners["/usr/share/themes/Default/gtk-3.0/gtk-keys.css"], ElementsAre("libgtk-3-common"));
  // Both architectures reduce to the same name once ":amd64" and ":i386" are cut, and the package
  // is then listed once.
  EXPECT_THAT(owners["/usr/share/doc/libfoo1"], ElementsAre("libfoo1"));
  EXPECT_EQ(owners.count("/bin/sh"), 0u);
}

TEST(LicenceTrace, VersionsByPackage) {
  // The colon means different things on the two sides of the tab: in "libx:amd64" it starts the
  // architecture and is cut, in "1:2.66-4" it ends the epoch and stays. A line without a tab is
  // skipped.
  auto v = parseDpkgVersions("libc6\t2.36-9+deb12u4\nlibcap2\t1:2.66-4\nbroken line\nlibx:amd64\t1.0\n");
  EXPECT_EQ(
      v, (std::map<std::string, std::string>{{"libc6", "2.36-9+deb12u4"}, {"libcap2", "1:2.66-4"}, {"libx", "1.0"}}));
}

TEST(LicenceTrace, PathCandidatesCoverMergedUsr) {
  // ldd says /lib/..., the file is really under /usr/lib/..., and dpkg knows one of the four.
  EXPECT_THAT(pathCandidates("/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1.2.13"),
              ElementsAre("/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1",
                          "/usr/lib/x86_64-linux-gnu/libz.so.1.2.13", "/lib/x86_64-linux-gnu/libz.so.1.2.13"));
  // When the real path equals the given one, the four candidates shrink to two, with no path
  // listed twice.
  EXPECT_THAT(pathCandidates("/usr/include/httplib.h", "/usr/include/httplib.h"),
              ElementsAre("/usr/include/httplib.h", "/include/httplib.h"));
  // An empty real path adds no candidates of its own.
  EXPECT_THAT(pathCandidates("/usr/bin/x", ""), ElementsAre("/usr/bin/x", "/bin/x"));
}

// --- reading copyright files ---

const char* kMachineReadable =
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: foo\n"
    "\n"
    "Files: *\n"
    "Copyright: 2001-2020 Alice Example <alice@example.org>\n"
    "           2005 Bob Example\n"
    "License: BSD-3-clause\n"
    "\n"
    "Files: src/gpl/*\n"
    "Copyright: 2010 Carol Example\n"
    "  2001-2020 Alice Example <alice@example.org>\n"
    "License: GPL-2+\n"
    " This program is free software; you can redistribute it.\n"
    " .\n"
    " On Debian systems, the complete text of the GNU General Public License\n"
    " version 2 can be found in `/usr/share/common-licenses/GPL-2'.\n"
    "\n"
    "# a comment line is no field\n"
    "License: BSD-3-clause\n"
    " Redistribution and use in source and binary forms are permitted:\n"
    "    1. keep this notice.   \n"
    " .\n"
    " THIS SOFTWARE IS PROVIDED AS IS.\n";

TEST(LicenceCopyright, MachineReadableFileGivesNoticesNamesAndTexts) {
  Copyright c = parseCopyright(kMachineReadable);
  EXPECT_TRUE(c.machineReadable);
  // The 2001-2020 notice stands in both Files paragraphs, once on a continuation line with other
  // indentation, yet it is kept once, at its first place.
  EXPECT_THAT(c.notices,
              ElementsAre("2001-2020 Alice Example <alice@example.org>", "2005 Bob Example", "2010 Carol Example"));
  EXPECT_THAT(c.licences, ElementsAre("BSD-3-clause", "GPL-2+"));
  // A License field gives a text when lines follow its name. BSD-3-clause is a bare name in the
  // first paragraph and gets its text at the end of the file, so GPL-2+ comes first here although
  // it is second among the names.
  ASSERT_EQ(c.texts.size(), 2u);
  EXPECT_EQ(c.texts[0].name, "GPL-2+");
  EXPECT_EQ(c.texts[0].text,
            "This program is free software; you can redistribute it.\n"
            "\n"
            "On Debian systems, the complete text of the GNU General Public License\n"
            "version 2 can be found in `/usr/share/common-licenses/GPL-2'.");
  EXPECT_EQ(c.texts[1].name, "BSD-3-clause");
  // One leading blank goes, deeper indentation stays, trailing blanks go.
  EXPECT_EQ(c.texts[1].text,
            "Redistribution and use in source and binary forms are permitted:\n"
            "   1. keep this notice.\n"
            "\n"
            "THIS SOFTWARE IS PROVIDED AS IS.");
}

TEST(LicenceCopyright, FreeFormFileIsOneText) {
  const char* file =
      "\n"
      "This package was debianized by Someone.\r\n"
      "\r\n"
      "Copyright (C) 1998 The Authors\r\n"
      "License: do what you like   \n\n\n";
  // Without a Format line the file is not split into fields, so the line starting "License:" stays
  // part of the text. Carriage returns, trailing blanks and outer empty lines go, and the inner
  // empty line stays.
  Copyright c = parseCopyright(file);
  EXPECT_FALSE(c.machineReadable);
  EXPECT_TRUE(c.notices.empty());
  ASSERT_EQ(c.texts.size(), 1u);
  EXPECT_EQ(c.texts[0].name, "");
  EXPECT_EQ(c.texts[0].text,
            "This package was debianized by Someone.\n\nCopyright (C) 1998 The Authors\nLicense: do what you like");
}

TEST(LicenceCopyright, CommonLicenceReferences) {
  // A dot inside a name belongs to it and one at the end of a sentence does not, so "LGPL-2.1."
  // gives LGPL-2.1. The second GPL-2 is dropped, and the bare folder path names no licence.
  EXPECT_THAT(commonLicenceRefs("found in `/usr/share/common-licenses/GPL-2'. Also /usr/share/common-licenses/LGPL-2.1."
                                " and again /usr/share/common-licenses/GPL-2 and /usr/share/common-licenses/"),
              ElementsAre("GPL-2", "LGPL-2.1"));
  EXPECT_TRUE(commonLicenceRefs("see the file COPYING").empty());
}

// --- the list ---

std::optional<std::string> fakeCommon(const std::string& name) {
  // BSD has a text here on purpose: when the list leaves it out, that is the list's own rule and
  // not a failed lookup.
  static const std::map<std::string, std::string> texts = {
      {"GPL-2", "GNU GENERAL PUBLIC LICENSE\nVersion 2, June 1991\n"},
      {"LGPL-2.1", "GNU LESSER GENERAL PUBLIC LICENSE\nVersion 2.1, February 1999\n"},
      {"BSD", "The Regents of the University of California.\n"},
  };
  // The name must match exactly. "GPL-2+" finds nothing, so the list has to ask for "GPL-2".
  auto it = texts.find(name);
  if (it == texts.end()) return std::nullopt;
  return it->second;
}

const char* kExpatA =
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n\n"
    "Files: *\nCopyright: 2000 Expat Authors\nLicense: MIT\n"
    " Permission is hereby granted, free of charge, to any person obtaining\n"
    " a copy of this software.\n";
// The same licence, broken into lines differently and under another name.
const char* kExpatB =
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n\n"
    "Files: *\nCopyright: 2019 Other Authors\nLicense: Expat\n\n"
    "License: Expat\n"
    "   Permission is hereby granted,   free of charge,\n"
    " to any person obtaining a copy of this software.\n";

TEST(LicenceList, IdenticalTextsArePrintedOnceUnderEveryUser) {
  // The components go in with libb first, but the output follows their names, so the heading
  // starts with liba's name for the licence, MIT, and then gives libb's, Expat.
  std::string list = renderLicenceList({{"libb", "2.0", kExpatB}, {"liba", "1.0-1", kExpatA}}, fakeCommon);
  EXPECT_EQ(count(list, "Permission is hereby granted"), 1u) << list;
  EXPECT_THAT(list, HasSubstr("[1] MIT / Expat\nUsed by: liba, libb\n"));
  // Each component keeps its own copyright notices.
  EXPECT_THAT(list, HasSubstr("liba 1.0-1\n  Licence: MIT\n  Copyright: 2000 Expat Authors\n"));
  EXPECT_THAT(list, HasSubstr("libb 2.0\n  Licence: Expat\n  Copyright: 2019 Other Authors\n"));
}

TEST(LicenceList, DifferentTextsStayApart) {
  std::string other = std::string(kExpatA);
  // 24 is the length of the replaced sentence. One changed word is enough to make another text,
  // and sharing the name MIT does not merge the two.
  other.replace(other.find("a copy of this software."), 24, "a copy of this library.");
  std::string list = renderLicenceList({{"liba", "1", kExpatA}, {"libc", "1", other}}, fakeCommon);
  EXPECT_THAT(list, HasSubstr("[1] MIT\nUsed by: liba\n"));
  EXPECT_THAT(list, HasSubstr("[2] MIT\nUsed by: libc\n"));
}

TEST(LicenceList, ReferencedAndNamedCommonLicencesComeInFull) {
  const char* byName =
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n\n"
      "Files: *\nCopyright: 2020 Dee\nLicense: GPL-2+ or LGPL-2.1+\n\n"
      "Files: old/*\nCopyright: 1990 Regents\nLicense: BSD\n";
  // GPL-2 is reached in three ways: libfoo's licence text points to the common file, libbar names
  // it without any text, and libfree's free-form file mentions the path. It must still be printed
  // once, with all three as users.
  std::string list =
      renderLicenceList({{"libfoo", "1", kMachineReadable},
                         {"libbar", "3", byName},
                         {"libfree", "0.1", "Copyright 1999 Ed.\nGPL, see /usr/share/common-licenses/GPL-2.\n"}},
                        fakeCommon);
  EXPECT_EQ(count(list, "GNU GENERAL PUBLIC LICENSE\nVersion 2, June 1991"), 1u) << list;
  // The match starts at "]" because the number before it depends on which other texts come first.
  EXPECT_THAT(list, HasSubstr("] GPL-2\nUsed by: libbar, libfoo, libfree\n"));
  EXPECT_THAT(list, HasSubstr("] LGPL-2.1\nUsed by: libbar\n"));
  // A bare "BSD" could mean any of several licences; the list does not guess one.
  EXPECT_THAT(list, Not(HasSubstr("Regents of the University")));
  EXPECT_THAT(list, HasSubstr("] Copyright and licence\nUsed by: libfree\n"));
  EXPECT_THAT(list, HasSubstr("libfree 0.1\n  Copyright and licence: licence text "));
}

TEST(LicenceList, ComponentsAreListedFirstSortedOnceWithTheirLicenceNumbers) {
  std::string list =
      renderLicenceList({{"libb", "2.0", kExpatB}, {"liba", "1.0-1", kExpatA}, {"libb", "2.0", kExpatB}}, fakeCommon);
  auto components = list.find("COMPONENTS\n");
  auto texts = list.find("LICENCE TEXTS\n");
  auto notices = list.find("COPYRIGHT NOTICES\n");
  ASSERT_NE(components, std::string::npos);
  // A missing LICENCE TEXTS heading gives npos, the largest value, and would fail the next
  // comparison.
  ASSERT_LT(components, texts);
  ASSERT_LT(texts, notices);
  // The licence column lines up after the longest version: "1.0-1" has five characters, so "2.0"
  // is padded by two.
  EXPECT_EQ(list.substr(components, texts - components),
            "COMPONENTS\n\n"
            "  liba 1.0-1  licence 1\n"
            "  libb 2.0    licence 1\n\n\n");
  // The newlines on both sides pick out the heading under the notices; the indented line under
  // COMPONENTS does not match.
  EXPECT_EQ(count(list, "\nlibb 2.0\n"), 1u);
  // The same packages in another order give the same bytes, so a rebuild changes nothing.
  EXPECT_EQ(list, renderLicenceList({{"liba", "1.0-1", kExpatA}, {"libb", "2.0", kExpatB}}, fakeCommon));
}

TEST(LicenceList, LongListsOfUsersWrap) {
  std::vector<Component> many;
  // All thirty share one text, so a single "Used by" line has to carry thirty names of 15
  // characters, 508 with their separators, and must wrap.
  for (int i = 0; i < 30; ++i) many.push_back({"libcomponent" + std::to_string(100 + i), "1", kExpatA});
  std::string list = renderLicenceList(many, fakeCommon);
  std::size_t start = 0;
  for (std::size_t nl = list.find('\n'); nl != std::string::npos; nl = list.find('\n', start)) {
    EXPECT_LE(nl - start, 78u) << list.substr(start, nl - start);
    start = nl + 1;
  }
  EXPECT_THAT(list, HasSubstr("Used by: libcomponent100, libcomponent101,"));
  // Continuation lines are indented by nine spaces, the width of "Used by: ".
  EXPECT_THAT(list, HasSubstr("\n         libcomponent1"));
  EXPECT_THAT(list, HasSubstr("libcomponent129\n"));
}

}  // namespace
}  // namespace tvx::legal
