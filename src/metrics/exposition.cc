/*
 * Chooses the form of a metrics answer from request header values and writes a gathering in that
 * form. Negotiate splits an Accept value into media ranges, ranks them and returns the first
 * format that can be written here, falling back to text. Both writers append to the caller's
 * string family by family, with labels in the descriptor's label_order(). The text writer makes
 * room for the longest possible lines and trims the excess, while the protobuf writer computes
 * exact sizes beforehand, because each length precedes its bytes. Nothing is kept between calls.
 */
#include "metrics/exposition.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "util/ascii.h"
#include "util/value.h"

namespace metrics {
namespace {

std::string_view Trim(std::string_view s) { return util::TrimAscii(s, util::kHttpBlanks); }

// Calls f on each comma-separated item of a header value.
template <class F>
void ForEachItem(std::string_view value, F&& f) {
  // The item is handed over before the end is tested, so an empty value still yields one empty
  // item, and "a,,b" yields three.
  for (;;) {
    const std::size_t comma = value.find(',');
    f(value.substr(0, comma));
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

// The views point into the header value, which has to outlive the range; q stays 1 when the item
// gives no quality.
struct MediaRange {
  std::string_view type, subtype, version, proto, encoding;
  double q = 1;
};

bool ParseMediaRange(std::string_view item, MediaRange& m) {
  std::size_t semi = item.find(';');
  std::string_view range = item.substr(0, semi);
  std::size_t slash = range.find('/');
  m.type = Trim(range.substr(0, slash));
  if (slash == std::string_view::npos) {
    if (m.type != "*") return false;
    m.subtype = "*";
  } else {
    m.subtype = Trim(range.substr(slash + 1));
    if (m.subtype.find('/') != std::string_view::npos) return false;
  }
  while (semi != std::string_view::npos) {
    item.remove_prefix(semi + 1);
    // semi is counted from the shortened item, and is moved on before the parameter is read, so
    // that the continue below goes to the next parameter instead of repeating this one.
    semi = item.find(';');
    std::string_view param = item.substr(0, semi);
    std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = Trim(param.substr(0, eq));
    std::string_view value = Trim(param.substr(eq + 1));
    if (key == "q") {
      // from_chars leaves its target alone when it finds no number, so the 0 set here makes an
      // unreadable quality count as not acceptable rather than as the default 1.
      m.q = 0;
      std::from_chars(value.data(), value.data() + value.size(), m.q);
    } else if (key == "version") {
      m.version = value;
    } else if (key == "proto") {
      m.proto = value;
    } else if (key == "encoding") {
      m.encoding = value;
    }
  }
  return true;
}

// Escapes backslash and line feed, and in label values the double quote.
void AppendEscaped(std::string& out, std::string_view s, bool label_value) {
  // start marks the first byte not yet copied. Unescaped runs are appended whole when an escape
  // interrupts them, and the last one after the loop.
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const char* rep = nullptr;
    if (c == '\\') rep = "\\\\";
    else if (c == '\n') rep = "\\n";
    else if (c == '"' && label_value) rep = "\\\"";
    if (rep == nullptr) continue;
    out.append(s.substr(start, i - start));
    out.append(rep);
    start = i + 1;
  }
  out.append(s.substr(start));
}

constexpr std::size_t kMaxDoubleText = util::kMaxDoubleText;
// Room for the sample lines written at once, at their longest.
constexpr std::size_t kBatchRoom = 16 * 1024;

// The Put functions check no bounds: the caller provides the room, and each returns the position
// after its last byte.
char* Put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// Whether any of the 8 bytes of word is c (the classic zero-byte test on
// word ^ c...c).
constexpr bool HasByte(std::uint64_t word, unsigned char c) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  // Bytes equal to c become zero, and subtracting 1 from a zero byte sets its high bit. The borrow
  // can also flag the byte above, so the result tells whether c occurs, not where.
  const std::uint64_t x = word ^ (kOnes * c);
  return ((x - kOnes) & ~x & kHighs) != 0;
}

// Backslash, line feed and double quote escaped; room for twice the size.
// Label values rarely hold any of them: runs without are scanned eight
// bytes at a time and copied whole.
char* PutEscapedLabelValue(char* p, std::string_view s) {
  const char* in = s.data();
  const char* const end = in + s.size();
  for (;;) {
    const char* run = in;
    while (end - in >= 8) {
      std::uint64_t word;
      std::memcpy(&word, in, 8);
      // in stays at the start of the word holding the special byte; the loop below finds its exact
      // place, and also covers a tail shorter than eight bytes.
      if (HasByte(word, '\\') || HasByte(word, '"') || HasByte(word, '\n')) break;
      in += 8;
    }
    while (in < end && *in != '\\' && *in != '"' && *in != '\n') ++in;
    p = Put(p, std::string_view(run, static_cast<std::size_t>(in - run)));
    if (in == end) return p;
    *p++ = '\\';
    *p++ = *in == '\n' ? 'n' : *in;
    ++in;
  }
}

char* PutValue(char* p, double v) {
  // Both zeros read "0", as the reference client writes them.
  if (v == 0) {
    *p = '0';
    return p + 1;
  }
  char buf[util::kMaxDoubleText];
  return Put(p, std::string_view(buf, util::FormatDoubleTo(v, buf)));
}

// Protocol-buffer wire format of io.prometheus.client.MetricFamily, written
// directly: field numbers of metrics.proto.
constexpr char kFamilyName = 0x0A, kFamilyHelp = 0x12, kFamilyType = 0x18, kFamilyMetric = 0x22;
constexpr char kMetricLabel = 0x0A, kMetricGauge = 0x12, kMetricCounter = 0x1A, kMetricUntyped = 0x2A;
constexpr char kLabelName = 0x0A, kLabelValue = 0x12;
constexpr char kValueDouble = 0x09;
// The length byte inside it is 9, the double's tag and its 8 bytes.
constexpr std::size_t kValueMessage = 1 + 1 + 1 + 8;  // tag, length, double tag, double

std::size_t VarintSize(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 0x80) v >>= 7, ++n;
  return n;
}

// Seven bits a byte, lowest first, the high bit meaning that more follow: 300 becomes 0xAC 0x02.
// VarintSize must agree with it, giving 2 here.
void AppendVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// Counts one byte for the tag, which holds for the tags above as they are all below 0x80. A value
// of 200 bytes takes 1 + 2 + 200 = 203.
std::size_t FieldSize(std::size_t length) { return 1 + VarintSize(length) + length; }

void AppendBytesField(std::string& out, char tag, std::string_view bytes) {
  out += tag;
  AppendVarint(out, bytes.size());
  out.append(bytes);
}

std::size_t LabelSize(std::string_view name, std::string_view value) {
  return FieldSize(name.size()) + FieldSize(value.size());
}

// Must equal what WriteProtoDelimited appends for the sample after its tag and length, or a reader
// loses its place. With one label a="b" the label message is 3 + 3 = 6 bytes, its field 8, and the
// metric 8 + 11 = 19.
std::size_t MetricSize(const Sample& s) {
  std::size_t n = kValueMessage;
  for (std::uint32_t i : s.desc().label_order()) n += FieldSize(LabelSize(s.desc().label_name(i), s.label_value(i)));
  return n;
}

// These are the MetricType numbers of metrics.proto, where 2 stands for a summary.
int ProtoType(ValueType type) {
  switch (type) {
    case ValueType::Counter: return 0;
    case ValueType::Gauge: return 1;
    case ValueType::Untyped: break;
  }
  return 3;
}

}  // namespace

std::string_view ContentType(Format format) {
  if (format == Format::ProtoDelimited) {
    return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited";
  }
  return "text/plain; version=0.0.4; charset=utf-8";
}

Format Negotiate(std::string_view accept) {
  std::vector<MediaRange> ranges;
  ForEachItem(accept, [&ranges](std::string_view item) {
    MediaRange m;
    if (ParseMediaRange(item, m)) ranges.push_back(m);
  });
  // Higher quality first; among equals, concrete types before wildcards.
  std::stable_sort(ranges.begin(), ranges.end(), [](const MediaRange& a, const MediaRange& b) {
    if (a.q != b.q) return a.q > b.q;
    if (a.type != "*" && b.type == "*") return true;
    return a.subtype != "*" && b.subtype == "*";
  });
  for (const MediaRange& m : ranges) {
    if (!(m.q > 0)) continue;  // q=0: not acceptable
    if (m.type == "application" && m.subtype == "vnd.google.protobuf" &&
        m.proto == "io.prometheus.client.MetricFamily" && m.encoding == "delimited") {
      return Format::ProtoDelimited;
    }
    if (m.type == "text" && m.subtype == "plain" && (m.version.empty() || m.version == "0.0.4")) return Format::Text;
  }
  // Reached by an empty header, by wildcards, which match neither test above, and by ranges that
  // are unknown or have q=0, so a request is answered in text rather than refused.
  return Format::Text;
}

bool GzipAccepted(std::string_view accept_encoding) {
  bool found = false;
  ForEachItem(accept_encoding, [&found](std::string_view item) {
    item = Trim(item);
    if (item == "gzip" || item.starts_with("gzip;")) found = true;
  });
  return found;
}

void WriteText(const Gathering& gathering, std::string& out) {
  for (const Family& f : gathering.families()) {
    out += "# HELP ";
    out.append(f.name);
    out += ' ';
    AppendEscaped(out, f.help, false);
    out += "\n# TYPE ";
    out.append(f.name);
    out += ' ';
    out.append(ValueTypeName(f.type));
    out += '\n';
    // Sample lines are written into room reserved for a batch of them at
    // their longest (every label value fully escaped), then trimmed. A
    // batch takes at most what out has left, so that room reserved for
    // more than is written never outgrows a buffer sized to the answer.
    const std::span<const Sample> samples = f.samples;
    for (std::size_t first = 0; first < samples.size();) {
      const std::size_t left = out.capacity() - out.size();
      std::size_t room = 0, last = first;
      // room is tested before a line is added, so a batch can pass kBatchRoom by part of one line.
      while (last < samples.size() && room < kBatchRoom) {
        const Sample& s = samples[last];
        const Desc& d = s.desc();
        // The 2 is for the space before the value and the line feed after it.
        std::size_t line = f.name.size() + 2 + kMaxDoubleText + d.text_label_bytes();
        for (std::uint32_t i : d.label_order()) line += 2 * s.label_value(i).size();
        // The first line of a batch is exempt: it is taken even when out has too little left, and
        // out then grows. Without that exemption the batch could stay empty and the outer loop
        // would never advance.
        if (last > first && room + line > left) break;
        room += line;
        ++last;
      }
      const std::size_t start = out.size();
      out.resize_and_overwrite(start + room, [&](char* buf, std::size_t) {
        char* p = buf + start;
        for (const Sample& s : samples.subspan(first, last - first)) {
          const Desc& d = s.desc();
          const std::vector<std::string>& prefixes = d.text_label_prefixes();
          p = Put(p, f.name);
          const auto& order = d.label_order();
          for (std::size_t k = 0; k < order.size(); ++k) {
            // Prefixes are indexed by position and values by the label index at that position.
            // Each prefix after the first also closes the quote of the value before it, so only
            // the last value needs the closing text below.
            p = Put(p, prefixes[k]);
            p = PutEscapedLabelValue(p, s.label_value(order[k]));
          }
          if (!order.empty()) p = Put(p, "\"}");
          *p++ = ' ';
          p = PutValue(p, s.value());
          *p++ = '\n';
        }
        // The returned length cuts off the room that was not used.
        return static_cast<std::size_t>(p - buf);
      });
      first = last;
    }
  }
}

void WriteProtoDelimited(const Gathering& gathering, std::string& out) {
  for (const Family& f : gathering.families()) {
    const int type = ProtoType(f.type);
    // The type field has no length of its own, only a tag and a varint. This sum has to follow the
    // appends below field by field.
    std::size_t size = FieldSize(f.name.size()) + FieldSize(f.help.size()) + 1 + VarintSize(type);
    for (const Sample& s : f.samples) size += FieldSize(MetricSize(s));
    AppendVarint(out, size);
    AppendBytesField(out, kFamilyName, f.name);
    AppendBytesField(out, kFamilyHelp, f.help);
    out += kFamilyType;
    AppendVarint(out, type);
    for (const Sample& s : f.samples) {
      out += kFamilyMetric;
      AppendVarint(out, MetricSize(s));
      for (std::uint32_t i : s.desc().label_order()) {
        const std::string_view name = s.desc().label_name(i), value = s.label_value(i);
        out += kMetricLabel;
        AppendVarint(out, LabelSize(name, value));
        AppendBytesField(out, kLabelName, name);
        AppendBytesField(out, kLabelValue, value);
      }
      // The value goes into a different field for each type, but the message inside has the same
      // layout, so MetricSize need not look at the type.
      out += s.type() == ValueType::Counter ? kMetricCounter : s.type() == ValueType::Gauge ? kMetricGauge : kMetricUntyped;
      out += static_cast<char>(kValueMessage - 2);
      out += kValueDouble;
      const double v = s.value();
      char bytes[8];
      std::memcpy(bytes, &v, 8);  // little-endian, as the wire format wants
      out.append(bytes, 8);
    }
  }
}

}  // namespace metrics
