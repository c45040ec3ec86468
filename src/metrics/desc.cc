/*
 * Validates a metric's name and labels, then derives the keys, label order and text fragments that
 * comparison and output reuse. The constructor does all of it in one pass. The first violation is
 * stored in error_ and ends the pass, so the derived members stay empty unless the descriptor is
 * valid. Check and String only read the outcome, and String also describes an invalid descriptor.
 */
#include "metrics/desc.h"

#include <algorithm>
#include <set>

#include "util/quote.h"
#include "util/utf8.h"

namespace metrics {
namespace {

// Separates the parts of id() and dim_key(); never part of valid UTF-8.
constexpr char kSep = '\xff';

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsValidMetricName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // A digit is barred only in first place: a1 passes, 1a does not.
    if (!(IsLetter(c) || c == ':' || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
}

bool IsValidLabelName(std::string_view name) {
  if (name.empty() || name.starts_with("__")) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!(IsLetter(c) || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
}

Desc::Desc(std::string fq_name, std::string help, std::vector<std::string> variable_labels,
           const std::map<std::string, std::string>& const_labels)
    : fq_name_(std::move(fq_name)), help_(std::move(help)), variable_labels_(std::move(variable_labels)) {
  // The map iterates by name, which gives const_labels_ its sorted order and id_ a fixed order of
  // values.
  for (const auto& [name, value] : const_labels) const_labels_.push_back({name, value});

  const std::string quoted_name = util::Quote(fq_name_);
  if (!IsValidMetricName(fq_name_)) {
    error_ = quoted_name + " is not a valid metric name";
    return;
  }
  std::set<std::string_view> names;
  for (const LabelPair& label : const_labels_) {
    if (!IsValidLabelName(label.name)) {
      error_ = util::Quote(label.name) + " is not a valid label name for metric " + quoted_name;
      return;
    }
    if (!util::IsValidUtf8(label.value)) {
      error_ = "label value " + util::Quote(label.value) + " is not valid UTF-8";
      return;
    }
    names.insert(label.name);
  }
  for (const std::string& name : variable_labels_) {
    if (!IsValidLabelName(name)) {
      error_ = util::Quote(name) + " is not a valid label name for metric " + quoted_name;
      return;
    }
    names.insert(name);
  }
  // The set drops repeats, so a clash shows as a smaller size: constant a with variables a and b
  // gives 2 names for 3 labels.
  if (names.size() != const_labels_.size() + variable_labels_.size()) {
    error_ = "duplicate label names in constant and variable labels for metric " + quoted_name;
    return;
  }

  id_ = fq_name_;
  id_ += kSep;
  // Ending each value with the separator keeps the values "ab", "c" apart from "a", "bc". The
  // label names go into dim_key_ instead.
  for (const LabelPair& label : const_labels_) (id_ += label.value) += kSep;

  // Variable names are marked so that moving a label between the constant
  // and the variable side changes the dimensions.
  std::vector<std::string> dims;
  for (const LabelPair& label : const_labels_) dims.push_back(label.name);
  for (const std::string& name : variable_labels_) dims.push_back("$" + name);
  std::sort(dims.begin(), dims.end());
  dim_key_ = help_;
  dim_key_ += kSep;
  for (const std::string& dim : dims) (dim_key_ += dim) += kSep;

  const auto count = static_cast<std::uint32_t>(variable_labels_.size() + const_labels_.size());
  for (std::uint32_t i = 0; i < count; ++i) label_order_.push_back(i);
  // Variable labels hold the low indices and constants follow: with variables x, y and constant a,
  // indices 0, 1, 2 sort to 2, 0, 1.
  std::sort(label_order_.begin(), label_order_.end(),
            [this](std::uint32_t a, std::uint32_t b) { return label_name(a) < label_name(b); });
  for (std::uint32_t i : label_order_) {
    // Each prefix after the first also closes the value before it. Labels a, x, y give prefixes of
    // 4, 5 and 5 bytes, and with the final two text_label_bytes_ is 16.
    std::string f = text_label_prefixes_.empty() ? "{" : "\",";
    f.append(label_name(i));
    f += "=\"";
    text_label_bytes_ += f.size();
    text_label_prefixes_.push_back(std::move(f));
  }
  if (!label_order_.empty()) text_label_bytes_ += 2;
}

util::Status Desc::Check() const {
  if (!ok()) return util::Fail(error_);
  return {};
}

std::string Desc::String() const {
  std::string s = "Desc{fqName: " + util::Quote(fq_name_) + ", help: " + util::Quote(help_) + ", constLabels: {";
  for (std::size_t i = 0; i < const_labels_.size(); ++i) {
    if (i > 0) s += ',';
    s += const_labels_[i].name + "=" + util::Quote(const_labels_[i].value);
  }
  s += "}, variableLabels: {";
  for (std::size_t i = 0; i < variable_labels_.size(); ++i) {
    if (i > 0) s += ',';
    s += variable_labels_[i];
  }
  s += "}}";
  return s;
}

}  // namespace metrics
