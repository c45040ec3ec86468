// XML_DTD unlocks the declarations of the entity amplification limits; the
// library is built with it.
#define XML_DTD 1
#include "util/xml.h"

#include <expat.h>

#include <algorithm>
#include <optional>

#include "util/ascii.h"
#include "util/quote.h"

namespace util::xml {

namespace {

// Separates namespace URI and local name in the names expat reports; it
// cannot occur in XML 1.0 text, so it never clashes with a URI.
constexpr char kNsSep = '\x01';

// Entity expansion may make the document at most this many times larger,
// checked once the expanded text passes the threshold.
constexpr float kMaxAmplification = 100.0f;
constexpr unsigned long long kAmplificationThreshold = 1 << 20;

// The smallest piece of input handed to expat before the end.
constexpr std::size_t kMinPiece = 64 << 10;

Name SplitName(const XML_Char* full) {
  std::string_view s(full);
  auto sep = s.find(kNsSep);
  if (sep == std::string_view::npos) return Name{{}, s};
  return Name{s.substr(0, sep), s.substr(sep + 1)};
}

bool IsUtf8Label(std::string_view enc) { return EqualFoldAscii(enc, "utf-8"); }

}  // namespace

struct Parser::Impl {
  Handler& handler;
  bool allow_empty;
  XML_Parser p;
  std::string text;  // the run of character data not yet reported
  std::optional<Error> error;
  bool saw_element = false;
  // Input not yet handed to expat, and how much it has had. The first
  // piece is checked for a byte order mark: expat would switch to UTF-16
  // on seeing one, whatever it was told.
  std::string pending;
  std::size_t parsed = 0;

  Impl(Handler& h, bool empty_ok) : handler(h), allow_empty(empty_ok) {
    // The forced encoding keeps expat from switching to a declared one; the
    // declaration is checked in OnDecl instead.
    p = XML_ParserCreateNS("UTF-8", kNsSep);
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, &Impl::Start, &Impl::End);
    XML_SetCharacterDataHandler(p, &Impl::Chars);
    XML_SetCommentHandler(p, &Impl::Comment);
    XML_SetProcessingInstructionHandler(p, &Impl::Pi);
    XML_SetXmlDeclHandler(p, &Impl::Decl);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, kMaxAmplification);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(p, kAmplificationThreshold);
  }
  ~Impl() { XML_ParserFree(p); }

  void Stop(Error e) {
    if (!error) error = std::move(e);
    XML_StopParser(p, XML_FALSE);
  }
  void Check(Status st) {
    if (!st) Stop(st.error());
  }
  bool Flush() {
    if (text.empty()) return true;
    Status st = handler.OnText(text);
    text.clear();
    Check(st);
    return st.has_value();
  }
  Error SyntaxError(std::string_view what) const {
    return Error{"XML syntax error on line " + std::to_string(XML_GetCurrentLineNumber(p)) + ": " +
                 std::string(what)};
  }

  static Impl* Self(void* user) { return static_cast<Impl*>(user); }

  static void Start(void* user, const XML_Char* name, const XML_Char**) {
    Impl* s = Self(user);
    if (s->error) return;  // expat may still report the rest of a token
    s->saw_element = true;
    if (s->Flush()) s->Check(s->handler.OnStart(SplitName(name)));
  }
  static void End(void* user, const XML_Char* name) {
    Impl* s = Self(user);
    if (s->error) return;  // expat may still report the rest of a token
    if (s->Flush()) s->Check(s->handler.OnEnd(SplitName(name)));
  }
  static void Chars(void* user, const XML_Char* data, int len) {
    Impl* s = Self(user);
    if (!s->error) s->text.append(data, static_cast<std::size_t>(len));
  }
  static void Comment(void* user, const XML_Char*) {
    Impl* s = Self(user);
    if (s->error) return;  // expat may still report the rest of a token
    if (s->Flush()) s->Check(s->handler.OnOther());
  }
  static void Pi(void* user, const XML_Char*, const XML_Char*) {
    Impl* s = Self(user);
    if (s->error) return;  // expat may still report the rest of a token
    if (s->Flush()) s->Check(s->handler.OnOther());
  }
  static void Decl(void* user, const XML_Char*, const XML_Char* encoding, int) {
    Impl* s = Self(user);
    if (s->error) return;  // expat may still report the rest of a token
    if (encoding != nullptr && !IsUtf8Label(encoding)) {
      s->Stop(s->SyntaxError("unsupported encoding \"" + OutsideText(encoding) + "\", only UTF-8 is accepted"));
    }
  }

  // Bytes go to expat in pieces at least as large as everything it has
  // had so far: expat scans an unfinished token anew with every piece, so
  // a token that spans the small chunks of a transfer would cost time
  // quadratic in its length; with doubling pieces the rescans add up to at
  // most the input's length once more.
  Status Parse(std::string_view chunk, bool final) {
    if (error) return std::unexpected(*error);
    const std::size_t piece = std::max(kMinPiece, parsed);
    if (pending.empty() && (chunk.size() >= piece || final)) return Hand(chunk, final);
    pending.append(chunk);
    if (pending.size() < piece && !final) return {};
    std::string held = std::move(pending);
    pending.clear();
    return Hand(held, final);
  }

  Status Hand(std::string_view bytes, bool final) {
    if (parsed == 0 && (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))) {
      error = SyntaxError("UTF-16 input, only UTF-8 is accepted");
      return std::unexpected(*error);
    }
    parsed += bytes.size();
    // Pieces beyond int range are handed over in parts.
    constexpr std::size_t kMaxPart = 1 << 30;
    while (bytes.size() > kMaxPart) {
      if (auto st = ParseChecked(bytes.substr(0, kMaxPart), false); !st) return st;
      bytes.remove_prefix(kMaxPart);
    }
    return ParseChecked(bytes, final);
  }

  Status ParseChecked(std::string_view chunk, bool final) {
    if (XML_Parse(p, chunk.data(), static_cast<int>(chunk.size()), final) != XML_STATUS_OK) {
      if (!error) {
        XML_Error code = XML_GetErrorCode(p);
        if (final && code == XML_ERROR_NO_ELEMENTS && allow_empty && !saw_element) return {};
        error = SyntaxError(XML_ErrorString(code));
      }
      return std::unexpected(*error);
    }
    if (final && !Flush()) return std::unexpected(*error);
    return {};
  }
};

Parser::Parser(Handler& handler, bool allow_empty) : impl_(std::make_unique<Impl>(handler, allow_empty)) {}
Parser::~Parser() = default;

Status Parser::Feed(std::string_view chunk) { return impl_->Parse(chunk, false); }

Status Parser::Finish() { return impl_->Parse({}, true); }

Decoder::Decoder(Binder document) : document_(std::move(document)) {}

Status Decoder::OnStart(const Name& name) {
  if (skip_depth_ > 0) {
    ++skip_depth_;
    return {};
  }
  const Binder& binder = open_.empty() ? document_ : open_.back().children;
  if (!binder) {
    ++skip_depth_;
    return {};
  }
  Expected<Bind> b = binder(name);
  if (!b) return std::unexpected(b.error());
  if (b->skip()) {
    ++skip_depth_;
    return {};
  }
  if (b->text != nullptr) b->text->clear();
  open_.push_back(std::move(*b));
  return {};
}

Status Decoder::OnEnd(const Name&) {
  if (skip_depth_ > 0) {
    --skip_depth_;
  } else {
    open_.pop_back();
  }
  return {};
}

Status Decoder::OnText(std::string_view text) {
  if (skip_depth_ == 0 && !open_.empty() && open_.back().text != nullptr) open_.back().text->append(text);
  return {};
}

Status Decode(std::string_view doc, Binder document) {
  Decoder decoder(std::move(document));
  Parser parser(decoder);
  if (auto st = parser.Feed(doc); !st) return st;
  return parser.Finish();
}

}  // namespace util::xml
