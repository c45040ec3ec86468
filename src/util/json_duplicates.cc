/*
 * Finds the first repeated key by listening to Boost.JSON's parser events instead of building a
 * document, in which the repetition would already be lost. The handler keeps a stack with one
 * level per open object or array; each level remembers its current step, so joining the steps from
 * the outside in gives the location. Only the outcome of a complete, error-free parse is handed
 * out.
 */
#include "util/json_duplicates.h"

#include <set>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "util/json_fields.h"

namespace util::json {
namespace {

// Parser events, keeping the keys of every open object and the path to the
// value being read.
struct RepeatFinder {
  // -1 converts to the largest std::size_t, so the handler sets no practical size limits.
  static constexpr std::size_t max_array_size = -1;
  static constexpr std::size_t max_object_size = -1;
  static constexpr std::size_t max_string_size = -1;
  static constexpr std::size_t max_key_size = -1;

  struct Level {
    bool object;
    std::set<std::string, std::less<>> keys;  // objects: the keys so far
    std::string step;                         // of the current member or element
    std::size_t index = 0;                    // arrays: the next element's
  };
  // Outermost first; empty while the top-level value itself begins.
  std::vector<Level> open;
  std::string key;  // the key being read, in parts
  std::optional<std::string> repeated;

  // An array element's step is known when the value begins.
  void ValueBegins() {
    // In [7, {"a": 1, "a": 2}] the number takes step [0] and the object [1], so the repetition is
    // reported as "[1].a". Members of objects get their step from on_key instead.
    if (!open.empty() && !open.back().object) open.back().step = IndexStep(open.back().index++);
  }
  bool Begin(bool object) {
    // Must come before the push: the new container is itself an element of the enclosing array,
    // whose step has to advance.
    ValueBegins();
    open.push_back({object, {}, {}});
    return true;
  }
  bool End() {
    open.pop_back();
    return true;
  }
  bool Scalar() {
    ValueBegins();
    return true;
  }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { return Begin(true); }
  bool on_object_end(std::size_t, boost::system::error_code&) { return End(); }
  bool on_array_begin(boost::system::error_code&) { return Begin(false); }
  bool on_array_end(std::size_t, boost::system::error_code&) { return End(); }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    key.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    // s is only the last part of the key; earlier parts were gathered by on_key_part, so key is
    // complete from here and must be cleared for the next one.
    key.append(s.data(), s.size());
    Level& level = open.back();
    level.step = KeyStep(key);
    // Later repetitions don't replace the first. Every enclosing level already holds the step
    // leading here, so ".targets" and ".attic" join to ".targets.attic", shown without its leading
    // dot.
    if (!level.keys.insert(key).second && !repeated) {
      std::string where;
      for (const Level& l : open) where += l.step;
      repeated = where.substr(where.starts_with('.') ? 1 : 0);
    }
    key.clear();
    return true;
  }
  bool on_string_part(boost::json::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_string(boost::json::string_view, std::size_t, boost::system::error_code&) { return Scalar(); }
  bool on_number_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t, boost::json::string_view, boost::system::error_code&) { return Scalar(); }
  bool on_uint64(std::uint64_t, boost::json::string_view, boost::system::error_code&) { return Scalar(); }
  bool on_double(double, boost::json::string_view, boost::system::error_code&) { return Scalar(); }
  bool on_bool(bool, boost::system::error_code&) { return Scalar(); }
  bool on_null(boost::system::error_code&) { return Scalar(); }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }
};

}  // namespace

std::optional<std::string> FindRepeatedKey(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = 10000;  // as Parse allows
  boost::json::basic_parser<RepeatFinder> parser(options);
  boost::system::error_code ec;
  // false says that no more text follows, so a document cut short is an error too.
  parser.write_some(false, text.data(), text.size(), ec);
  // Drops even a repetition found before the fault.
  if (ec) return std::nullopt;
  return std::move(parser.handler().repeated);
}

}  // namespace util::json
