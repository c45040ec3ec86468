/*
 * Turns a page of JSON data into metric values as a metric definition directs. GetMetrics first
 * resolves the dotted Path into a list of items, where a "*" step fans out over a container, then
 * follows the dotted Key from each item to one value, converts it to a number and attaches labels
 * read from the item. Items are Ref pointers into the caller's data, so that data must stay
 * unchanged while they are in use. An item that fails is left out, and an error comes back only
 * when no item gives a value.
 */
#include "zavrik_lua/extract.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "util/number.h"
#include "util/quote.h"
#include "util/value.h"

namespace zavrik_lua {
namespace {

// A value of the page, or the page itself (a hash that is not held in a
// value).
struct Ref {
  // Exactly one of the two pointers is set: page for the root hash, value for everything below it.
  // The accessors test page first and otherwise dereference value.
  const JsonValue* value = nullptr;
  const JsonHash* page = nullptr;

  const JsonHash* if_object() const { return page ? page : value->if_object(); }
  const boost::json::array* if_array() const { return page ? nullptr : value->if_array(); }
};

using Items = std::vector<Ref>;

// The parts are views into text, which must outlive them. An empty text gives one empty part, not
// none, so GetMetrics handles an empty Path before it splits.
std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// The path text after a step by name: the name alone at the top.
void AppendStep(std::string& path, std::string_view name) {
  if (!path.empty()) path += '.';
  path += name;
}

// One step down: key is a member name in a hash and a decimal index in an array. path serves only
// the error text.
util::Expected<Ref> getValueFromHashOrArray(Ref mapOrArray, std::string_view key, std::string_view path) {
  if (const JsonHash* hash = mapOrArray.if_object()) {
    if (const JsonValue* v = hash->if_contains(key)) return Ref{v};
    return util::Fail("hash '" + std::string(path) + "' has no element '" + std::string(key) + "'");
  }
  if (const boost::json::array* array = mapOrArray.if_array()) {
    auto parsed = util::ParseInt64(key);
    if (!parsed) {
      return util::Fail("item '" + std::string(path) + "' is an array, but index '" + std::string(key) +
                        "' is not a number");
    }
    std::int64_t index = *parsed;
    const auto length = static_cast<std::int64_t>(array->size());
    // A negative index counts from the end: with length 3, "-1" becomes 2, while "-4" becomes -1
    // and fails the range check.
    if (index < 0) index += length;
    if (index < 0 || index >= length) {
      return util::Fail("index " + std::to_string(index) + " is invalid for array '" + std::string(path) +
                        "' with length " + std::to_string(length));
    }
    return Ref{&(*array)[static_cast<std::size_t>(index)]};
  }
  return util::Fail("item '" + std::string(path) + "' is not a hash or array, can't get value " +
                    std::string(key));
}

util::Status _getValues(Ref data, std::span<const std::string_view> pathItems, std::string& curPath,
                        Items& out);

// Resolves the rest of the path from every element under a "*". curPath
// names the container; it is extended for each element and restored.
class Star {
 public:
  Star(std::span<const std::string_view> rest, std::string& curPath, Items& out)
      : rest_(rest), cur_path_(curPath), out_(out), path_length_(curPath.size()), before_(out.size()) {}

  template <class Name>
  void Visit(const Name& name, const JsonValue& element) {
    cur_path_ += '.';
    cur_path_ += name;
    util::Status status = _getValues(Ref{&element}, rest_, cur_path_, out_);
    cur_path_.resize(path_length_);
    // A failing element does not stop the walk; its error is kept, a later one replacing it, and
    // counts only if no element yields an item.
    if (!status) last_ = std::move(status);
  }

  // To be called after the last Visit. One item added since construction is enough for success;
  // otherwise the last error is returned, or a "no values" error when the container was empty.
  util::Status Result() {
    if (out_.size() > before_) return {};
    if (!last_) return last_;
    return util::Fail("item '" + cur_path_ + ".*' has no values");
  }

 private:
  std::span<const std::string_view> rest_;
  std::string& cur_path_;
  Items& out_;
  std::size_t path_length_;
  // out is shared with the enclosing stars and may already hold their items, so success is judged
  // by growth beyond this size, not by out being non-empty.
  std::size_t before_;
  util::Status last_;
};

// Follows pathItems from data and appends what it reaches to out; success means at least one item
// was added. "*" hands the remaining steps to Star, which calls back here for each element, so
// "a.*.b" walks to a, then resolves "b" from each of its elements. curPath leaves with the length
// it came in with.
util::Status _getValues(Ref data, std::span<const std::string_view> pathItems, std::string& curPath,
                        Items& out) {
  Ref current = data;
  const std::size_t path_length = curPath.size();
  util::Status status;
  for (std::size_t i = 0; i < pathItems.size() && status; ++i) {
    const std::string_view p = pathItems[i];
    if (p == "*") {
      Star star(pathItems.subspan(i + 1), curPath, out);
      if (const boost::json::array* array = current.if_array()) {
        // Room for the 20 digits of the largest 64-bit index; to_chars writes no terminator, hence
        // the explicit length.
        char index[24];
        for (std::size_t k = 0; k < array->size(); ++k) {
          const auto end = std::to_chars(index, index + sizeof index, k).ptr;
          star.Visit(std::string_view(index, static_cast<std::size_t>(end - index)), (*array)[k]);
        }
        status = star.Result();
      } else if (const JsonHash* hash = current.if_object()) {
        for (const auto& kv : *hash) star.Visit(std::string_view(kv.key()), kv.value());
        status = star.Result();
      } else {
        status = util::Fail("item '" + curPath + "' is neither a hash or array");
      }
      curPath.resize(path_length);
      // The recursive calls have already appended their items, so the push after the loop must not
      // run.
      return status;
    }
    auto next = getValueFromHashOrArray(current, p, curPath);
    if (next) {
      current = *next;
      // Extended only after the step succeeded, so that an error names the container that lacks
      // the key.
      AppendStep(curPath, p);
    } else {
      status = std::unexpected(std::move(next.error()));
    }
  }
  curPath.resize(path_length);
  if (status) out.push_back(current);
  return status;
}

// The text form of a value; texts are viewed in place.
std::string_view TextOf(Ref ref, std::string& scratch) {
  if (ref.page) {
    scratch = toString(*ref.page);
    return scratch;
  }
  if (const boost::json::string* s = ref.value->if_string()) return std::string_view(s->data(), s->size());
  scratch = toString(*ref.value);
  return scratch;
}

LuaMetricValue createValue(const LuaMetricValueDefinition&, std::string name, double value) {
  return LuaMetricValue{std::move(name), value, {}};
}

}  // namespace

// The first rule whose pattern matches somewhere in label wins, and its Name replaces the whole
// label, not just the matched part. Rules without a pattern are passed over.
std::string getRenamedLabel(std::span<const LabelRename> labelRenames, std::string label) {
  for (const LabelRename& rule : labelRenames) {
    if (rule.Pattern && re2::RE2::PartialMatch(label, *rule.Pattern)) return rule.Name;
  }
  return label;
}

namespace {

// Path texts below a "*" over a hash hold the page's keys.
util::Error PathFailure(util::Error e) {
  e.message = util::OutsideText(e.message);
  return e;
}

}  // namespace

util::Expected<std::vector<LuaMetricValue>> GetMetrics(std::span<const LabelRename> labelRenames,
                                                       const JsonHash& data,
                                                       const LuaMetricValueDefinition& metricDef) {
  Items items;
  std::string path;
  if (metricDef.Path.empty()) {
    items.push_back(Ref{nullptr, &data});
  } else {
    const std::vector<std::string_view> pathItems = Split(metricDef.Path);
    if (auto status = _getValues(Ref{nullptr, &data}, pathItems, path, items); !status) {
      return std::unexpected(PathFailure(std::move(status.error())));
    }
  }
  const std::vector<std::string_view> keyItems = Split(metricDef.Key);

  std::vector<LuaMetricValue> results;
  util::Error failure;
  std::string scratch;
  for (const Ref pathVal : items) {
    Ref valUntyped = pathVal;
    // Names are built from the Path as configured, "*" included: Path "list.*" with Key "rx" gives
    // "list.*.rx" for each element, leaving the labels to tell them apart.
    path = metricDef.Path;
    bool found = true;
    for (const std::string_view name : keyItems) {
      auto next = getValueFromHashOrArray(valUntyped, name, path);
      if (!next) {
        failure = PathFailure(std::move(next.error()));
        found = false;
        break;
      }
      valUntyped = *next;
      AppendStep(path, name);
    }
    if (!found) continue;

    double floatVal = 0;
    if (!metricDef.OkValue.empty()) {
      // With an OkValue the metric is a flag: 1 when the text form equals it exactly, 0 for
      // another text, and no number is parsed.
      floatVal = TextOf(valUntyped, scratch) == metricDef.OkValue ? 1 : 0;
    } else if (valUntyped.value && valUntyped.value->is_double()) {
      // The text form of a double reads back as the same double.
      floatVal = valUntyped.value->get_double();
    } else {
      const std::string_view sVal = TextOf(valUntyped, scratch);
      auto number = util::ParseFloat(sVal);
      if (!number) {
        // Taken without PathFailure, since ParseFloat already puts the quoted text in OutsideText
        // form.
        failure = std::move(number.error());
        continue;
      }
      floatVal = *number;
    }

    LuaMetricValue value = createValue(metricDef, path, floatVal);
    // Labels come from the item the Path reached, not from the value under Key. A label the item
    // lacks is omitted, and an item that is not a hash gives none.
    if (const JsonHash* hash = pathVal.if_object()) {
      for (const std::string& label : metricDef.Labels) {
        if (const JsonValue* element = hash->if_contains(label)) {
          value.Labels.insert_or_assign(label, getRenamedLabel(labelRenames, std::string(TextOf(Ref{element}, scratch))));
        }
      }
    }
    results.push_back(std::move(value));
  }
  // items holds at least one entry here, so empty results mean that an item failed and failure
  // carries the last error.
  if (results.empty()) return std::unexpected(std::move(failure));
  return results;
}

}  // namespace zavrik_lua
