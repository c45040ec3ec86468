// Texts packed one after another into one block: their count, where each
// ends (32 bits each), then their bytes. A PackedStrings reads such a block
// in place; whoever wrote it keeps it alive. One copy of many short texts
// costs one allocation, and reading one costs two loads and no pointer
// chase. The label values of gathered samples (metrics/label_arena.h) and
// the value names of a cached TR-064 result (exporter/result_index.h) are
// kept this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace util {

class PackedStrings {
 public:
  PackedStrings() = default;
  // Reads the block at record (null: no texts).
  explicit PackedStrings(const char* record) : record_(record) {}

  // Bytes a block of texts takes.
  static std::size_t Bytes(std::span<const std::string_view> texts) {
    std::size_t bytes = (1 + texts.size()) * sizeof(std::uint32_t);
    for (std::string_view t : texts) bytes += t.size();
    return bytes;
  }
  // Writes texts to out, Bytes(texts) long (no alignment needed), and
  // returns the reader of the block.
  static PackedStrings Write(char* out, std::span<const std::string_view> texts);

  std::uint32_t size() const { return record_ == nullptr ? 0 : Word(0); }
  // Text i, below size().
  std::string_view operator[](std::uint32_t i) const {
    const std::uint32_t n = Word(0);
    const std::uint32_t begin = i == 0 ? 0 : Word(i);
    const char* text = record_ + (1 + std::size_t{n}) * sizeof(std::uint32_t);
    return {text + begin, Word(i + 1) - begin};
  }

 private:
  std::uint32_t Word(std::uint32_t i) const {
    std::uint32_t w;
    std::memcpy(&w, record_ + std::size_t{i} * sizeof w, sizeof w);
    return w;
  }

  const char* record_ = nullptr;
};

inline PackedStrings PackedStrings::Write(char* out, std::span<const std::string_view> texts) {
  const auto put = [out](std::size_t i, std::size_t word) {
    const auto w = static_cast<std::uint32_t>(word);
    std::memcpy(out + i * sizeof w, &w, sizeof w);
  };
  put(0, texts.size());
  char* text = out + (1 + texts.size()) * sizeof(std::uint32_t);
  std::size_t end = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!texts[i].empty()) std::memcpy(text + end, texts[i].data(), texts[i].size());
    end += texts[i].size();
    put(i + 1, end);
  }
  return PackedStrings(out);
}

}  // namespace util
