/*
 * Checks the reading and writing of DNS messages against bytes laid out by hand. Small helpers
 * assemble headers and labels, parseQuery and parseMessage read them, and what Builder writes is
 * parsed back as well as compared at exact offsets. The limits tested are 63 bytes for a label,
 * 255 for a whole name, and compression pointers that may only lead backwards. Literals holding
 * zero bytes carry the `s` suffix, since a plain one would end at the first zero.
 */
#include "linknet/dns_message.h"

#include <gtest/gtest.h>

#include <string>

namespace tvx::linknet::dns {
namespace {

using namespace std::string_literals;

// A header with one question and nothing else.
std::string header(std::uint16_t questions = 1) {
  // ID 0x1234, then flags 0x0100 with only recursion-desired set, then the question count high
  // byte first. The six zeros are the other three counts, which makes 12 bytes.
  return "\x12\x34\x01\x00"s + static_cast<char>(questions >> 8) + static_cast<char>(questions & 0xFF) +
         std::string(6, '\0');
}

// The length is not checked, so a label of 64 can be made on purpose to be refused.
std::string label(std::size_t n, char c) { return static_cast<char>(n) + std::string(n, c); }

const std::string typeClassA = "\x00\x01\x00\x01"s;

TEST(DnsQuery, ReadsHeaderAndFirstQuestion) {
  // Type 0x001C is 28, AAAA. The second question is there, but only the first is returned, while
  // the header still reports 2.
  std::string msg = header(2) + label(3, 'w') + label(7, 'e') + label(3, 'c') + '\0' + "\x00\x1c\x00\x01"s +
                    label(1, 'x') + '\0' + typeClassA;
  auto q = parseQuery(msg);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->header.id, 0x1234);
  EXPECT_TRUE(q->header.recursionDesired);
  EXPECT_FALSE(q->header.response);
  EXPECT_EQ(q->header.questions, 2);
  EXPECT_EQ(q->question.name.text(), "www.eeeeeee.ccc.");
  EXPECT_EQ(q->question.type, typeAAAA);
  EXPECT_EQ(q->question.cls, classIN);
}

TEST(DnsQuery, RefusesMalformedMessages) {
  // Each label costs a length byte too: 64 + 64 + 64 + 62 and the closing zero make 255. One more
  // letter in the last label gives the 256-byte case below.
  std::string maxName = label(63, 'a') + label(63, 'b') + label(63, 'c') + label(61, 'd') + '\0';  // 255 bytes
  ASSERT_EQ(maxName.size(), 255u);
  ASSERT_TRUE(parseQuery(header() + maxName + typeClassA)) << "a name of exactly 255 bytes is valid";

  struct Case {
    const char* what;
    std::string msg;
  };
  // Names start at offset 12, so the pointer 0xC00C there refers to itself, and after a label it
  // leads round forever. 0xC00E leads to a valid name at 14, wrong only in being ahead of the
  // pointer. The literal "\x05" stands apart from "ab" because the hex escape would otherwise take
  // in both letters.
  const Case cases[] = {
      {"empty", ""},
      {"short header", header().substr(0, 11)},
      {"no question", header(0) + label(1, 'a') + '\0' + typeClassA},
      {"name runs past the end", header() + "\x05"
                                            "ab"s},
      {"no end of name", header() + label(3, 'a')},
      {"type and class cut short", header() + label(1, 'a') + '\0' + "\x00\x01\x00"s},
      {"label of 64", header() + label(64, 'a') + '\0' + typeClassA},
      {"reserved label kind", header() + "\x80\x01"s + "a" + '\0' + typeClassA},
      {"name of 256 bytes",
       header() + label(63, 'a') + label(63, 'b') + label(63, 'c') + label(62, 'd') + '\0' + typeClassA},
      {"pointer to itself", header() + "\xc0\x0c"s + typeClassA},
      {"pointer loop through a label", header() + label(1, 'a') + "\xc0\x0c"s + typeClassA},
      {"pointer forward", header() + "\xc0\x0e"s + label(1, 'a') + '\0' + typeClassA},
      {"pointer past the end", header() + "\xc0\xff"s + typeClassA},
      {"pointer cut short", header() + "\xc0"s},
  };
  for (const auto& c : cases) EXPECT_FALSE(parseQuery(c.msg)) << c.what;
}

TEST(DnsMessage, FollowsPointersBackAndBoundsTheNameTheyMake) {
  // The second question points back at the first: fine while the whole name stays within 255.
  std::string first = label(63, 'a') + label(63, 'b') + '\0';  // at offset 12
  // The second name is 4 bytes of its own plus the 129 it points at, 133 in all.
  std::string ok = header(2) + first + typeClassA + label(3, 'x') + "\xc0\x0c"s + typeClassA;
  auto m = parseMessage(ok);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->questions.size(), 2u);
  EXPECT_EQ(m->questions[1].name.labels.size(), 3u);
  EXPECT_EQ(m->questions[1].name.labels[0], "xxx");
  EXPECT_EQ(m->questions[1].name.labels[2], std::string(63, 'b'));

  // Here 64 bytes join a name of 193, which makes 257: each part is valid, and only the sum is too
  // long.
  std::string tooLong = header(2) + label(63, 'a') + label(63, 'b') + label(63, 'c') + '\0' + typeClassA +
                        label(63, 'd') + "\xc0\x0c"s + typeClassA;
  EXPECT_FALSE(parseMessage(tooLong));
}

TEST(DnsMessage, RefusesRecordsThatRunPastTheEnd) {
  Header h;
  h.response = true;
  Builder b(h);
  auto n = nameFromText("a.test.");
  ASSERT_TRUE(n);
  ASSERT_TRUE(b.question({*n, typeA, classIN}));
  ASSERT_TRUE(b.answer({*n, typeA, classIN, 60, "\x0a\x00\x00\x01"s}));
  auto msg = b.finish();
  ASSERT_TRUE(msg);
  ASSERT_TRUE(parseMessage(*msg));
  // The record ends the message and takes 16 bytes: a 2-byte pointer, 10 bytes of fixed fields and
  // 4 of address. Cutting up to 14 goes through everything after the name, while the header still
  // counts one answer.
  for (std::size_t cut = 1; cut <= 14; ++cut) {
    EXPECT_FALSE(parseMessage(msg->substr(0, msg->size() - cut))) << "cut " << cut;
  }
}

TEST(DnsBuilder, CompressesNamesAgainstEarlierOnes) {
  Header h;
  h.id = 7;
  h.response = true;
  Builder b(h);
  auto www = nameFromText("www.example.test.");
  auto bare = nameFromText("example.test");
  ASSERT_TRUE(www && bare);
  ASSERT_TRUE(b.question({*www, typeA, classIN}));
  ASSERT_TRUE(b.answer({*www, typeA, classIN, 60, "\x01\x02\x03\x04"s}));
  ASSERT_TRUE(b.answer({*bare, typeA, classIN, 60, "\x05\x06\x07\x08"s}));
  auto msg = b.finish();
  ASSERT_TRUE(msg);

  std::size_t question = 12 + 18 + 4;  // "www.example.test." takes 18 bytes
  EXPECT_EQ(msg->substr(question, 2), "\xc0\x0c"s) << "the first answer points at the question";
  std::size_t second = question + 2 + 10 + 4;
  // 0x10 is 16: the name starts at 12, and its label "www" with the length byte takes 4, so the
  // pointer lands on "example".
  EXPECT_EQ(msg->substr(second, 2), "\xc0\x10"s) << "the second points at the question's tail";
  EXPECT_EQ(msg->size(), second + 2 + 10 + 4);

  auto m = parseMessage(*msg);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.answers, 2);
  EXPECT_EQ(m->answers[0].name, *www);
  EXPECT_EQ(m->answers[1].name, *bare);
  EXPECT_EQ(m->answers[1].data, "\x05\x06\x07\x08"s);
}

TEST(DnsBuilder, RefusesAMessageTooBigForItsLength) {
  Builder b(Header{});
  auto n = nameFromText("a.test.");
  ASSERT_TRUE(n);
  ASSERT_TRUE(b.question({*n, typeA, classIN}));
  // Each compressed record takes 2 + 10 + 255 bytes.
  for (int i = 0; i < 260; ++i) ASSERT_TRUE(b.answer({*n, 99, classIN, 0, std::string(255, 'x')}));
  // 260 records of 267 bytes come to 69420, beyond the 65535 that a two-byte length can give. Each
  // answer is accepted, and only finishing fails.
  EXPECT_FALSE(b.finish());
}

TEST(DnsName, FromText) {
  EXPECT_EQ(nameFromText("a.test")->labels, nameFromText("a.test.")->labels);
  // A lone dot is the root, a valid name without labels, whereas empty text is refused.
  EXPECT_TRUE(nameFromText(".")->labels.empty());
  EXPECT_EQ(nameFromText(".")->text(), ".");
  EXPECT_FALSE(nameFromText(""));
  EXPECT_FALSE(nameFromText("a..test"));
  EXPECT_FALSE(nameFromText(".a"));
  EXPECT_FALSE(nameFromText(std::string(64, 'a') + ".test"));
  EXPECT_TRUE(nameFromText(std::string(63, 'a') + ".test"));
}

TEST(DnsAddress, RecordData) {
  EXPECT_EQ(addressData(typeA, "10.1.2.3"), "\x0a\x01\x02\x03"s);
  EXPECT_EQ(addressData(typeAAAA, "::1"), std::string(15, '\0') + "\x01");
  // An address of the other family is refused, not converted.
  EXPECT_FALSE(addressData(typeA, "::1"));
  EXPECT_FALSE(addressData(typeAAAA, "10.1.2.3"));
  EXPECT_FALSE(addressData(typeA, "host"));
}

}  // namespace
}  // namespace tvx::linknet::dns
