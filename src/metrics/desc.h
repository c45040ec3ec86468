// A metric descriptor: the fully-qualified name, help text, variable label
// names and constant labels shared by every sample of one metric. It is
// validated once, when built, by the Prometheus data model; a violation
// does not stop construction but stays inside the descriptor, where the
// registry finds it at registration and sample creation finds it when a
// sample is built from it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace metrics {

struct LabelPair {
  std::string name;
  std::string value;
};

class Desc {
 public:
  // Validation rules: the name matches ^[a-zA-Z_:][a-zA-Z0-9_:]*$; every
  // label name, variable or constant, matches ^[a-zA-Z_][a-zA-Z0-9_]*$ and
  // does not begin with "__"; no label name occurs twice among variable and
  // constant labels together; constant label values are valid UTF-8.
  Desc(std::string fq_name, std::string help, std::vector<std::string> variable_labels,
       const std::map<std::string, std::string>& const_labels = {});

  const std::string& fq_name() const { return fq_name_; }
  const std::string& help() const { return help_; }
  // In the order given; a sample carries one value per name, in this order.
  const std::vector<std::string>& variable_labels() const { return variable_labels_; }
  // Sorted by name.
  const std::vector<LabelPair>& const_labels() const { return const_labels_; }

  // The validation error, one line; empty when the descriptor is valid.
  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty(); }
  // ok() as a status carrying error().
  util::Status Check() const;

  // One-line form for messages:
  // Desc{fqName: "n", help: "h", constLabels: {a="b"}, variableLabels: {x,y}}
  std::string String() const;

  // Name and constant label values: what tells two registered descriptors
  // of one name apart.
  const std::string& id() const { return id_; }
  // Help text and all label names, order ignored: what must agree among
  // the descriptors of one name.
  const std::string& dim_key() const { return dim_key_; }

  // Every label of a sample of this descriptor, sorted by name: index i
  // below variable_labels().size() is variable label i, the rest are the
  // constant labels (i - variable_labels().size()).
  const std::vector<std::uint32_t>& label_order() const { return label_order_; }
  // The label name at a label_order() index.
  std::string_view label_name(std::uint32_t index) const {
    if (index < variable_labels_.size()) return variable_labels_[index];
    return const_labels_[index - variable_labels_.size()].name;
  }
  // What the text format writes before each label value, in label_order():
  // {name0=" then ",name1=" and so on; built once, as every answer needs them.
  const std::vector<std::string>& text_label_prefixes() const { return text_label_prefixes_; }
  // Their bytes together, with the "} after the last value.
  std::size_t text_label_bytes() const { return text_label_bytes_; }

 private:
  std::string fq_name_;
  std::string help_;
  std::vector<std::string> variable_labels_;
  std::vector<LabelPair> const_labels_;
  std::string error_;
  std::string id_;
  std::string dim_key_;
  std::vector<std::uint32_t> label_order_;
  std::vector<std::string> text_label_prefixes_;
  std::size_t text_label_bytes_ = 0;
};

// Data-model checks, exposed for the consistency checks of gathering.
bool IsValidMetricName(std::string_view name);
bool IsValidLabelName(std::string_view name);

}  // namespace metrics
