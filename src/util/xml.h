// Streaming XML reading for router answers (expat underneath).
//
// Input is fed in chunks as it arrives (handed to expat in doubling pieces,
// so tokens spanning many chunks cost linear time). The document must be well-formed
// UTF-8; a declaration naming another encoding fails. Namespaces are
// resolved; no external entity is ever loaded and entity expansion is
// bounded. Character data is reported untrimmed, references resolved, CDATA
// included, one run of adjacent text as one piece.
//
// Two levels: Parser delivers tokens to a Handler; Bind/Decode build records
// by the local names of their elements.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace util::xml {

struct Name {
  std::string_view space;  // namespace URI, empty when none
  std::string_view local;
};

// Receives the tokens of a document. An error returned from a callback
// stops the parse and becomes the parser's result, unchanged.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual Status OnStart(const Name& name) = 0;  // attributes are not reported
  virtual Status OnEnd(const Name& name) = 0;
  virtual Status OnText(std::string_view text) = 0;
  virtual Status OnOther() { return {}; }  // a comment or processing instruction
};

class Parser {
 public:
  // With allow_empty, an input that ends before any element (empty or only
  // white space) is a clean end rather than an error.
  explicit Parser(Handler& handler, bool allow_empty = false);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  Status Feed(std::string_view chunk);
  // The end of input: fails when the document is incomplete.
  Status Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Decoding into records. A Binder says what an element's child is to the
// record being filled: a text field, a record of its own (with its own
// Binder), or nothing (skipped whole, whatever it holds).
struct Bind;
using Binder = std::function<Expected<Bind>(const Name& child)>;

struct Bind {
  std::string* text = nullptr;  // receives the element's own character data
  Binder children;              // binds the element's children
  bool skip() const { return text == nullptr && !children; }
};

inline Bind Text(std::string* field) { return Bind{field, {}}; }
inline Bind Record(Binder children) { return Bind{nullptr, std::move(children)}; }
inline Bind Skip() { return Bind{}; }

// A Handler that fills records: the document's root element is bound by
// `document`. A text field is cleared at its element's start, so a later
// element of the same name replaces an earlier one; nested elements inside
// a text field are skipped, the text around them kept.
class Decoder : public Handler {
 public:
  explicit Decoder(Binder document);
  Status OnStart(const Name& name) override;
  Status OnEnd(const Name& name) override;
  Status OnText(std::string_view text) override;

 private:
  Binder document_;
  std::vector<Bind> open_;  // the bound elements now open, innermost last
  int skip_depth_ = 0;      // elements open inside a skipped or text element
};

// Decodes a whole document held in memory.
Status Decode(std::string_view doc, Binder document);

}  // namespace util::xml
