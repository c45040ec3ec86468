#include "zavrik_lua/json_page.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include "util/utf8.h"
#include "util/value.h"

namespace zavrik_lua {
namespace {

using boost::json::error_code;
using boost::json::string_view;

// Builds the tree like Boost's own parser, but every number becomes a
// double read again from its text: Boost's own double reading is not
// always correctly rounded.
struct PageHandler {
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  PageHandler(unsigned char* temp, std::size_t size) : st({}, temp, size) {}

  boost::json::value_stack st;
  std::string number;  // the parts of a number split across input chunks

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t n, error_code&) {
    st.push_object(n);
    return true;
  }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t n, error_code&) {
    st.push_array(n);
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view s, error_code&) {
    // "-0" is a negative zero as a double.
    const bool minus = number.empty() ? (!s.empty() && s.front() == '-') : number.front() == '-';
    number.clear();
    st.push_double(i == 0 && minus ? -0.0 : static_cast<double>(i));
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    number.clear();
    st.push_double(static_cast<double>(u));
    return true;
  }
  bool on_double(double approx, string_view s, error_code&) {
    std::string_view text(s.data(), s.size());
    if (!number.empty()) {
      number.append(text);
      text = number;
    }
    double d = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc::result_out_of_range) {
      // Too large: no double stands for it. Too small: it is a zero.
      if (std::isinf(approx)) {
        st.push_null();
      } else {
        st.push_double(text.front() == '-' ? -0.0 : 0.0);
      }
    } else {
      st.push_double(ec == std::errc() ? d : approx);
    }
    number.clear();
    return true;
  }
  bool on_bool(bool b, error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

boost::json::parse_options Options() {
  boost::json::parse_options opt;
  opt.max_depth = 1000;           // the parser itself does not recurse
  opt.allow_invalid_utf8 = true;  // already repaired before parsing
  return opt;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the \uXXXX escape at text[at], or -1.
int EscapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int h = HexValue(text[i]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// JSON's grammar allows a \u escape of a lone UTF-16 surrogate, which Boost
// refuses; such an escape stands for U+FFFD, as with an invalid UTF-8 byte.
// Returns false when there is none and out is untouched.
bool ReplaceLoneSurrogates(std::string_view body, std::string& out) {
  std::size_t copied = 0;
  bool changed = false;
  for (std::size_t at = body.find('\\'); at != std::string_view::npos; at = body.find('\\', at)) {
    const int unit = EscapedUnit(body, at);
    if (unit < 0xD800 || unit > 0xDFFF) {
      at += 2;  // any other escape, the escaped character included
      continue;
    }
    if (unit <= 0xDBFF) {
      const int low = EscapedUnit(body, at + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        at += 12;
        continue;
      }
    }
    out.append(body.substr(copied, at - copied));
    out += "\\ufffd";
    at += 6;
    copied = at;
    changed = true;
  }
  if (changed) out.append(body.substr(copied));
  return changed;
}

void AppendText(const JsonValue& value, std::string& out);

void AppendNumber(double d, std::string& out) {
  char buf[util::kMaxDoubleText];
  out.append(buf, util::FormatDoubleTo(d, buf));
}

void AppendListing(const boost::json::array& a, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i) out += ' ';
    AppendText(a[i], out);
  }
  out += ']';
}

void AppendListing(const JsonHash& h, std::string& out) {
  std::vector<const boost::json::key_value_pair*> members;
  members.reserve(h.size());
  for (const auto& kv : h) members.push_back(&kv);
  std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return a->key() < b->key(); });
  out += "map[";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) out += ' ';
    out.append(members[i]->key().data(), members[i]->key().size());
    out += ':';
    AppendText(members[i]->value(), out);
  }
  out += ']';
}

void AppendText(const JsonValue& value, std::string& out) {
  switch (value.kind()) {
    case boost::json::kind::null:
      out += "<nil>";
      break;
    case boost::json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::double_:
      AppendNumber(value.get_double(), out);
      break;
    // A tree built by ParseJSON holds no integers; one built by hand may,
    // and reads the same as its parsed twin.
    case boost::json::kind::int64:
      AppendNumber(static_cast<double>(value.get_int64()), out);
      break;
    case boost::json::kind::uint64:
      AppendNumber(static_cast<double>(value.get_uint64()), out);
      break;
    case boost::json::kind::string:
      out.append(value.get_string().data(), value.get_string().size());
      break;
    case boost::json::kind::array:
      AppendListing(value.get_array(), out);
      break;
    case boost::json::kind::object:
      AppendListing(value.get_object(), out);
      break;
  }
}

}  // namespace

JsonHash ParseJSON(std::string_view body) {
  std::string repaired;
  if (!util::IsValidUtf8(body)) {
    repaired = util::ToValidUtf8(body);
    body = repaired;
  }
  if (std::string unpaired; ReplaceLoneSurrogates(body, unpaired)) {
    repaired = std::move(unpaired);
    body = repaired;
  }
  // The parser's working stack starts on our own stack, as Boost's parse does.
  unsigned char temp[4096];
  boost::json::basic_parser<PageHandler> parser(Options(), temp, sizeof temp);
  parser.handler().st.reset();
  error_code ec;
  const std::size_t used = parser.write_some(false, body.data(), body.size(), ec);
  if (ec || used != body.size()) return JsonHash();
  JsonValue top = parser.handler().st.release();
  if (!top.is_object()) return JsonHash();
  return std::move(top.get_object());
}

std::string toString(const JsonValue& value) {
  std::string out;
  AppendText(value, out);
  return out;
}

std::string toString(const JsonHash& hash) {
  std::string out;
  AppendListing(hash, out);
  return out;
}

}  // namespace zavrik_lua
