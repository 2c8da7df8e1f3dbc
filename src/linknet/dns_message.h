#pragma once
// A small DNS message codec: the header, questions, answer records and name compression.
// It reads outside input, so every length and pointer is checked before it is followed.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::linknet::dns {

inline constexpr std::uint16_t typeA = 1;
inline constexpr std::uint16_t typeAAAA = 28;
inline constexpr std::uint16_t classIN = 1;

inline constexpr std::uint8_t rcodeSuccess = 0;
inline constexpr std::uint8_t rcodeServerFailure = 2;
inline constexpr std::uint8_t rcodeNameError = 3;

inline constexpr std::size_t headerSize = 12;
inline constexpr std::size_t maxMessageSize = 65535;  // what a 2-byte stream length can carry
inline constexpr std::size_t maxNameWire = 255;       // length bytes, labels and the final zero
inline constexpr std::size_t maxLabel = 63;

struct Header {
  std::uint16_t id = 0;
  bool response = false;
  std::uint8_t opcode = 0;
  bool authoritative = false;
  bool truncated = false;
  bool recursionDesired = false;
  bool recursionAvailable = false;
  std::uint8_t rcode = 0;
  std::uint16_t questions = 0;
  std::uint16_t answers = 0;
  std::uint16_t authorities = 0;
  std::uint16_t additionals = 0;
};

// A name as its labels, byte for byte; labels may hold any byte, dots included.
struct Name {
  std::vector<std::string> labels;
  // The labels joined by dots, with the trailing dot ("." for the root).
  std::string text() const;
  bool operator==(const Name&) const = default;
};

// Builds a name from text such as "www.example.com." (the trailing dot is optional);
// none when a label is empty or too long, or the name is too long.
std::optional<Name> nameFromText(std::string_view text);

struct Question {
  Name name;
  std::uint16_t type = 0;
  std::uint16_t cls = 0;
};

struct Record {
  Name name;
  std::uint16_t type = 0;
  std::uint16_t cls = 0;
  std::uint32_t ttl = 0;
  std::string data;  // the record data as sent
};

struct Message {
  Header header;
  std::vector<Question> questions;
  std::vector<Record> answers;
};

std::optional<Header> parseHeader(std::string_view msg);

struct Query {
  Header header;
  Question question;
};
// The header and the first question; none when the message has no question or is malformed.
std::optional<Query> parseQuery(std::string_view msg);

// The header, every question and every answer record; none when any of them is malformed.
std::optional<Message> parseMessage(std::string_view msg);

// Writes a message section by section: the questions first, then the answers. Names are
// compressed against every name written before them.
class Builder {
 public:
  explicit Builder(const Header& header);
  bool question(const Question& q);
  bool answer(const Record& r);
  // The whole message with the counts filled in; none when it grew past maxMessageSize.
  std::optional<std::string> finish();

 private:
  bool writeName(const Name& name);
  void put16(std::uint16_t v);
  void put32(std::uint32_t v);

  std::string out_;
  std::map<std::string, std::uint16_t> suffixes_;  // wire form of a name's tail -> its offset
  std::uint32_t questions_ = 0;
  std::uint32_t answers_ = 0;
  bool failed_ = false;
};

// Record data of an A record (4 bytes) or an AAAA record (16 bytes) from an address text.
std::optional<std::string> addressData(std::uint16_t type, const std::string& address);

}  // namespace tvx::linknet::dns
