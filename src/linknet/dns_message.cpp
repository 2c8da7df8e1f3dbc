/*
 * Converts DNS messages between wire bytes and structs. Reading starts with the fixed 12-byte
 * header, whose counts drive the loops that follow; one position is passed by reference through
 * the question and record readers, each leaving it on the first byte after what it read. Writing
 * goes the other way: a Builder appends to one buffer, remembers where name tails were written so
 * later names can point back at them, and patches the counts in at the end. Malformed input or an
 * unbuildable message yields an empty optional or false, not an exception.
 */
#include "linknet/dns_message.h"

#include <arpa/inet.h>

#include <cstring>

namespace tvx::linknet::dns {

namespace {

// The caller must have checked that two bytes exist at `at`. Each char goes through uint8_t first,
// since a signed char of 0x80 or more would otherwise spread its sign over the high byte.
std::uint16_t get16(std::string_view msg, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(msg[at]) << 8) | static_cast<std::uint8_t>(msg[at + 1]));
}

std::uint32_t get32(std::string_view msg, std::size_t at) {
  return (static_cast<std::uint32_t>(get16(msg, at)) << 16) | get16(msg, at + 2);
}

// Reads a possibly compressed name at `pos` and moves `pos` past it. A pointer must lead
// before the run of labels it ends, so every jump goes further back and no loop can form.
bool readName(std::string_view msg, std::size_t& pos, Name& name) {
  name.labels.clear();
  std::size_t cursor = pos;
  std::size_t runStart = pos;
  // Counted across jumps, so a name assembled from several compressed pieces still meets the
  // 255-byte limit.
  std::size_t wire = 1;  // the final zero
  bool jumped = false;
  for (;;) {
    if (cursor >= msg.size()) return false;
    auto len = static_cast<std::uint8_t>(msg[cursor]);
    if (len == 0) {
      // After a jump the name's end in the record is already known: just behind the first pointer,
      // not where the labels finally ended.
      if (!jumped) pos = cursor + 1;
      return true;
    }
    if ((len & 0xC0) == 0xC0) {
      if (cursor + 1 >= msg.size()) return false;
      // The low 14 bits are an offset from the start of the message: bytes C0 0C give 12, the
      // first byte after the header.
      std::size_t target = get16(msg, cursor) & 0x3FFF;
      if (target >= runStart) return false;
      if (!jumped) pos = cursor + 2;
      jumped = true;
      cursor = target;
      runStart = target;
      continue;
    }
    // 0x40 and 0x80 are extended and reserved label kinds, which no query of ours carries.
    if (len > maxLabel) return false;
    wire += 1 + len;
    if (wire > maxNameWire) return false;
    // A label may end exactly at the message's end; the next round then fails for want of the
    // final zero.
    if (cursor + 1 + len > msg.size()) return false;
    name.labels.emplace_back(msg.substr(cursor + 1, len));
    cursor += 1 + len;
  }
}

bool readQuestion(std::string_view msg, std::size_t& pos, Question& q) {
  if (!readName(msg, pos, q.name)) return false;
  if (pos + 4 > msg.size()) return false;
  q.type = get16(msg, pos);
  q.cls = get16(msg, pos + 2);
  pos += 4;
  return true;
}

bool readRecord(std::string_view msg, std::size_t& pos, Record& r) {
  if (!readName(msg, pos, r.name)) return false;
  // The fixed part after the name is 10 bytes: type 2, class 2, TTL 4, data length 2.
  if (pos + 10 > msg.size()) return false;
  r.type = get16(msg, pos);
  r.cls = get16(msg, pos + 2);
  r.ttl = get32(msg, pos + 4);
  std::size_t len = get16(msg, pos + 8);
  pos += 10;
  if (pos + len > msg.size()) return false;
  r.data.assign(msg.substr(pos, len));
  pos += len;
  return true;
}

// The wire form of labels[from..], used as the key of a compression target.
std::string wireTail(const Name& name, std::size_t from) {
  std::string s;
  for (std::size_t i = from; i < name.labels.size(); ++i) {
    s.push_back(static_cast<char>(name.labels[i].size()));
    s += name.labels[i];
  }
  return s;
}

}  // namespace

std::string Name::text() const {
  if (labels.empty()) return ".";
  std::string s;
  for (const auto& l : labels) {
    s += l;
    s.push_back('.');
  }
  return s;
}

std::optional<Name> nameFromText(std::string_view text) {
  Name n;
  if (text == ".") return n;
  // Just one trailing dot is dropped, so "a.." still leaves an empty label and is refused.
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::size_t wire = 1;
  while (true) {
    std::size_t dot = text.find('.');
    std::string_view label = text.substr(0, dot);
    if (label.empty() || label.size() > maxLabel) return std::nullopt;
    wire += 1 + label.size();
    if (wire > maxNameWire) return std::nullopt;
    n.labels.emplace_back(label);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return n;
}

std::optional<Header> parseHeader(std::string_view msg) {
  if (msg.size() < headerSize) return std::nullopt;
  Header h;
  h.id = get16(msg, 0);
  // For example, 0x8180 reads as a response with recursion desired and available, opcode 0 and
  // rcode 0.
  std::uint16_t bits = get16(msg, 2);
  h.response = (bits & 0x8000) != 0;
  h.opcode = static_cast<std::uint8_t>((bits >> 11) & 0xF);
  h.authoritative = (bits & 0x0400) != 0;
  h.truncated = (bits & 0x0200) != 0;
  h.recursionDesired = (bits & 0x0100) != 0;
  h.recursionAvailable = (bits & 0x0080) != 0;
  h.rcode = static_cast<std::uint8_t>(bits & 0xF);
  h.questions = get16(msg, 4);
  h.answers = get16(msg, 6);
  h.authorities = get16(msg, 8);
  h.additionals = get16(msg, 10);
  return h;
}

std::optional<Query> parseQuery(std::string_view msg) {
  auto h = parseHeader(msg);
  if (!h || h->questions == 0) return std::nullopt;
  Query q{*h, {}};
  std::size_t pos = headerSize;
  if (!readQuestion(msg, pos, q.question)) return std::nullopt;
  return q;
}

std::optional<Message> parseMessage(std::string_view msg) {
  auto h = parseHeader(msg);
  if (!h) return std::nullopt;
  Message m{*h, {}, {}};
  std::size_t pos = headerSize;
  // Nothing is reserved from the counts, which the sender chose; an overstated count fails once
  // the bytes run out.
  for (unsigned i = 0; i < h->questions; ++i) {
    Question q;
    if (!readQuestion(msg, pos, q)) return std::nullopt;
    m.questions.push_back(std::move(q));
  }
  for (unsigned i = 0; i < h->answers; ++i) {
    Record r;
    if (!readRecord(msg, pos, r)) return std::nullopt;
    m.answers.push_back(std::move(r));
  }
  // Authority and additional records stay unread, though the header still carries their counts.
  return m;
}

// The count fields of `h` are not written; finish uses what was really added.
Builder::Builder(const Header& h) {
  put16(h.id);
  std::uint16_t bits = 0;
  if (h.response) bits |= 0x8000;
  bits |= static_cast<std::uint16_t>((h.opcode & 0xF) << 11);
  if (h.authoritative) bits |= 0x0400;
  if (h.truncated) bits |= 0x0200;
  if (h.recursionDesired) bits |= 0x0100;
  if (h.recursionAvailable) bits |= 0x0080;
  bits |= h.rcode & 0xF;
  put16(bits);
  out_.append(8, '\0');  // the counts, filled in by finish
}

void Builder::put16(std::uint16_t v) {
  out_.push_back(static_cast<char>(v >> 8));
  out_.push_back(static_cast<char>(v & 0xFF));
}

void Builder::put32(std::uint32_t v) {
  put16(static_cast<std::uint16_t>(v >> 16));
  put16(static_cast<std::uint16_t>(v & 0xFFFF));
}

bool Builder::writeName(const Name& name) {
  // The whole name is checked before the first byte goes out, so a refused name leaves the buffer
  // untouched.
  std::size_t wire = 1;
  for (const auto& l : name.labels) {
    if (l.empty() || l.size() > maxLabel) return false;
    wire += 1 + l.size();
  }
  if (wire > maxNameWire) return false;
  for (std::size_t i = 0; i < name.labels.size(); ++i) {
    std::string tail = wireTail(name, i);
    auto it = suffixes_.find(tail);
    if (it != suffixes_.end()) {
      put16(static_cast<std::uint16_t>(0xC000 | it->second));
      return true;
    }
    // A pointer has 14 bits, so later names can only point at the first 16 KiB.
    if (out_.size() <= 0x3FFF) suffixes_.emplace(std::move(tail), static_cast<std::uint16_t>(out_.size()));
    out_.push_back(static_cast<char>(name.labels[i].size()));
    out_ += name.labels[i];
  }
  out_.push_back('\0');
  return true;
}

bool Builder::question(const Question& q) {
  // Sections must stay in order, so a question after an answer is refused. A failure sticks: later
  // calls and finish fail too.
  if (failed_ || answers_ > 0 || !writeName(q.name)) {
    failed_ = true;
    return false;
  }
  put16(q.type);
  put16(q.cls);
  ++questions_;
  return true;
}

bool Builder::answer(const Record& r) {
  // The size is checked first because the length field has 16 bits and would silently wrap.
  if (failed_ || r.data.size() > 0xFFFF || !writeName(r.name)) {
    failed_ = true;
    return false;
  }
  put16(r.type);
  put16(r.cls);
  put32(r.ttl);
  put16(static_cast<std::uint16_t>(r.data.size()));
  out_ += r.data;
  ++answers_;
  return true;
}

std::optional<std::string> Builder::finish() {
  if (failed_ || out_.size() > maxMessageSize || questions_ > 0xFFFF || answers_ > 0xFFFF) return std::nullopt;
  // Patching a copy leaves the builder's own buffer as it was, so finish can be called again after
  // more answers.
  std::string msg = out_;
  auto set16 = [&](std::size_t at, std::uint32_t v) {
    msg[at] = static_cast<char>((v >> 8) & 0xFF);
    msg[at + 1] = static_cast<char>(v & 0xFF);
  };
  set16(4, questions_);
  set16(6, answers_);
  return msg;
}

std::optional<std::string> addressData(std::uint16_t type, const std::string& address) {
  if (type == typeA) {
    in_addr a{};
    if (::inet_pton(AF_INET, address.c_str(), &a) != 1) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(&a), 4);
  }
  if (type == typeAAAA) {
    in6_addr a{};
    if (::inet_pton(AF_INET6, address.c_str(), &a) != 1) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(&a), 16);
  }
  return std::nullopt;
}

}  // namespace tvx::linknet::dns
