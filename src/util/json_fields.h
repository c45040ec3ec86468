// Decoding JSON documents into plain records with Boost.JSON, without
// exceptions, under one set of reading rules:
//   - an object key selects the field whose key equals it exactly, failing
//     that the first field whose key equals it ignoring ASCII letter case;
//   - keys that select no field are ignored;
//   - null leaves a text, number, boolean or record field as it is and
//     empties an optional record, a list or a map;
//   - a value of the wrong JSON type fails the whole document. Integer
//     fields take only JSON integers in the signed 64-bit range (no fraction,
//     no exponent);
//   - a null element of a list of records fails; in a list of texts it is
//     the empty text.
// Failure reasons name where the value lies, e.g.
// "[2].promDesc.varLabels[0]: expected string, got number".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "util/error.h"

namespace util::json {

// Parses a whole document; the reason gives line and column of the fault.
Expected<boost::json::value> Parse(std::string_view text);

// "null", "boolean", "number", "string", "array" or "object".
std::string_view KindName(const boost::json::value& v);

// Scalar and container decoders; the reason is relative to the value.
Status Decode(const boost::json::value& v, std::string& out);
Status Decode(const boost::json::value& v, bool& out);
Status Decode(const boost::json::value& v, std::int64_t& out);
Status Decode(const boost::json::value& v, double& out);  // any JSON number
Status Decode(const boost::json::value& v, std::vector<std::string>& out);
Status Decode(const boost::json::value& v, std::map<std::string, std::string>& out);

// Puts a location step (".key", "[\"k\\ney\"]" for a key that needs
// escaping, or "[3]") in front of a nested reason.
Error At(std::string_view step, Error inner);
std::string KeyStep(std::string_view key);
std::string IndexStep(std::size_t index);

// A reason as shown: without the leading "." of a top-level key.
Status Shown(Status status);

// Finds the field index for an object key under the matching rules above.
std::optional<std::size_t> MatchKey(const std::vector<std::string_view>& keys, std::string_view key);

// The fields of record type T, each a JSON key and how to decode its value.
// Build one per type once (a function-local static) and reuse it.
template <class T>
class ObjectFields {
 public:
  using Decoder = std::function<Status(const boost::json::value&, T&)>;

  // A text, boolean, integer, text list or text map member.
  template <class M>
  ObjectFields& Field(std::string_view key, M T::*member) {
    return Add(key, [member](const boost::json::value& v, T& out) { return json::Decode(v, out.*member); });
  }

  // A nested record; null leaves it as it is.
  template <class U>
  ObjectFields& Field(std::string_view key, U T::*member, const ObjectFields<U>& fields) {
    return Add(key, [member, &fields](const boost::json::value& v, T& out) {
      return v.is_null() ? Status() : fields.Decode(v, out.*member);
    });
  }

  // An optional nested record; null clears it. A second object for the
  // same field (keys differing in letter case) fills the record further,
  // as for a plain nested record.
  template <class U>
  ObjectFields& Field(std::string_view key, std::optional<U> T::*member, const ObjectFields<U>& fields) {
    return Add(key, [member, &fields](const boost::json::value& v, T& out) -> Status {
      std::optional<U>& field = out.*member;
      if (v.is_null()) {
        field.reset();
        return {};
      }
      if (!field) field.emplace();
      return fields.Decode(v, *field);
    });
  }

  // A list of records; null clears it, a null element fails.
  template <class U>
  ObjectFields& Field(std::string_view key, std::vector<U> T::*member, const ObjectFields<U>& fields) {
    return Add(key, [member, &fields](const boost::json::value& v, T& out) {
      return fields.DecodeList(v, out.*member);
    });
  }

  ObjectFields& Add(std::string_view key, Decoder decoder) {
    keys_.push_back(key);
    decoders_.push_back(std::move(decoder));
    return *this;
  }

  // Decodes an object into out, key by key in document order.
  Status Decode(const boost::json::value& v, T& out) const {
    const boost::json::object* object = v.if_object();
    if (object == nullptr) return Fail("expected object, got " + std::string(KindName(v)));
    for (const auto& [key, value] : *object) {
      std::optional<std::size_t> index = MatchKey(keys_, key);
      if (!index) continue;
      if (auto st = decoders_[*index](value, out); !st) {
        return std::unexpected(At(KeyStep(keys_[*index]), std::move(st.error())));
      }
    }
    return {};
  }

  // Decodes an array of objects into out (replacing it); null gives none.
  Status DecodeList(const boost::json::value& v, std::vector<T>& out) const {
    out.clear();
    if (v.is_null()) return {};
    const boost::json::array* array = v.if_array();
    if (array == nullptr) return Fail("expected array, got " + std::string(KindName(v)));
    out.resize(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (auto st = Decode((*array)[i], out[i]); !st) {
        return std::unexpected(At(IndexStep(i), std::move(st.error())));
      }
    }
    return {};
  }

 private:
  std::vector<std::string_view> keys_;
  std::vector<Decoder> decoders_;
};

// Parses text and decodes its top-level object into out; null fails.
template <class T>
Status DecodeObjectText(std::string_view text, const ObjectFields<T>& fields, T& out) {
  Expected<boost::json::value> doc = Parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return Shown(fields.Decode(*doc, out));
}

// Parses text and decodes its top-level array of objects into out; null
// gives an empty list.
template <class T>
Status DecodeListText(std::string_view text, const ObjectFields<T>& fields, std::vector<T>& out) {
  Expected<boost::json::value> doc = Parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return Shown(fields.DecodeList(*doc, out));
}

}  // namespace util::json
