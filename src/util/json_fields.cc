#include "util/json_fields.h"

#include <boost/json/parser.hpp>

#include "util/ascii.h"
#include "util/quote.h"
#include "util/value.h"

namespace util::json {
namespace {

std::unexpected<Error> Expect(std::string_view kind, const boost::json::value& got) {
  return Fail("expected " + std::string(kind) + ", got " + std::string(KindName(got)));
}

}  // namespace

Expected<boost::json::value> Parse(std::string_view text) {
  // Boost's default nesting limit of 32 would fail a well-formed document
  // for a deep value under a key that selects no field; allow what common
  // JSON decoders allow. The parser keeps its own stack and does not recurse.
  boost::json::parse_options options;
  options.max_depth = 10000;
  boost::json::parser parser({}, options);
  boost::system::error_code ec;
  std::size_t consumed = parser.write(text.data(), text.size(), ec);
  if (ec) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < consumed && i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return Fail(ec.message() + " at line " + std::to_string(line) + ", column " + std::to_string(column));
  }
  return parser.release();
}

std::string_view KindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
  }
  return "value";
}

Status Decode(const boost::json::value& v, std::string& out) {
  if (v.is_null()) return {};
  const boost::json::string* s = v.if_string();
  if (s == nullptr) return Expect("string", v);
  out.assign(s->data(), s->size());
  return {};
}

Status Decode(const boost::json::value& v, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_bool()) return Expect("boolean", v);
  out = v.get_bool();
  return {};
}

Status Decode(const boost::json::value& v, std::int64_t& out) {
  switch (v.kind()) {
    case boost::json::kind::null: return {};
    case boost::json::kind::int64: out = v.get_int64(); return {};
    // The parser gives uint64 only above the int64 range, and double for
    // fractions, exponents and integers beyond both ranges.
    case boost::json::kind::uint64:
      return Fail("number " + std::to_string(v.get_uint64()) + " out of signed 64-bit range");
    case boost::json::kind::double_:
      return Fail("expected integer, got number " + FormatDouble(v.get_double()));
    default: return Expect("integer", v);
  }
}

Status Decode(const boost::json::value& v, double& out) {
  switch (v.kind()) {
    case boost::json::kind::null: return {};
    case boost::json::kind::int64: out = static_cast<double>(v.get_int64()); return {};
    case boost::json::kind::uint64: out = static_cast<double>(v.get_uint64()); return {};
    case boost::json::kind::double_: out = v.get_double(); return {};
    default: return Expect("number", v);
  }
}

Status Decode(const boost::json::value& v, std::vector<std::string>& out) {
  out.clear();
  if (v.is_null()) return {};
  const boost::json::array* array = v.if_array();
  if (array == nullptr) return Expect("array", v);
  out.resize(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    if (auto st = Decode((*array)[i], out[i]); !st) {
      return std::unexpected(At(IndexStep(i), std::move(st.error())));
    }
  }
  return {};
}

Status Decode(const boost::json::value& v, std::map<std::string, std::string>& out) {
  out.clear();
  if (v.is_null()) return {};
  const boost::json::object* object = v.if_object();
  if (object == nullptr) return Expect("object", v);
  for (const auto& [key, value] : *object) {
    std::string& slot = out[std::string(key)];
    if (auto st = Decode(value, slot); !st) {
      return std::unexpected(At(KeyStep(key), std::move(st.error())));
    }
  }
  return {};
}

Error At(std::string_view step, Error inner) {
  const std::string& m = inner.message;
  bool located = !m.empty() && (m[0] == '.' || m[0] == '[');
  return Error{std::string(step) + (located ? "" : ": ") + m};
}

// Appended piecewise: GCC 12 warns falsely (-Wrestrict) on
// "literal" + std::string&&. A key that needs escaping (a line feed or
// another control character, a quote, bytes that are not UTF-8) is shown
// escaped, so the reason stays one line.
std::string KeyStep(std::string_view key) {
  std::string quoted = Quote(key);
  if (quoted.size() != key.size() + 2) {
    std::string step = "[";
    step += quoted;
    step += ']';
    return step;
  }
  std::string step = ".";
  step += key;
  return step;
}

std::string IndexStep(std::size_t index) {
  std::string step = "[";
  step += std::to_string(index);
  step += ']';
  return step;
}

Status Shown(Status status) {
  if (!status && status.error().message.starts_with('.')) status.error().message.erase(0, 1);
  return status;
}

std::optional<std::size_t> MatchKey(const std::vector<std::string_view>& keys, std::string_view key) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (EqualFoldAscii(keys[i], key)) return i;
  }
  return std::nullopt;
}

}  // namespace util::json
