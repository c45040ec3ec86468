#include "metrics/registry.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "util/mutex.h"
#include "util/quote.h"
#include "util/store_if_changed.h"
#include "util/text_hash.h"

namespace metrics {
namespace {

// Keeps the samples handed over, their label values copied into labels.
class VectorSink final : public SampleSink {
 public:
  VectorSink(std::vector<Sample>& out, LabelArena& labels, std::vector<std::shared_ptr<const void>>& held)
      : out_(out), labels_(labels), held_(held) {}

  void Hold(std::shared_ptr<const void> owner) override { held_.push_back(std::move(owner)); }

 private:
  void Take(const SampleParts& s) override {
    out_.emplace_back(s.desc, s.type, s.value, labels_.Copy(s.label_values));
  }

  std::vector<Sample>& out_;
  LabelArena& labels_;
  std::vector<std::shared_ptr<const void>>& held_;
};

class DescList final : public DescSink {
 public:
  void Describe(const Desc& desc) override { descs.push_back(desc); }
  std::vector<Desc> descs;
};

// The sample as name{label="value",...} for messages.
std::string Describe(const Sample& s) {
  std::string out = util::Quote(s.desc().fq_name()) + " {";
  bool first = true;
  for (std::uint32_t i : s.desc().label_order()) {
    if (!first) out += ',';
    first = false;
    out.append(s.desc().label_name(i));
    out += '=';
    out += util::Quote(s.label_value(i));
  }
  out += '}';
  return out;
}

// Orders samples of one family by label values in label-name order (fewer
// labels first); equal values are ordered by label names so that samples
// with identical labels end up next to each other.
int CompareLabels(const Sample& a, const Sample& b) {
  if (&a.desc() == &b.desc()) {
    for (std::uint32_t i : a.desc().label_order()) {
      if (int c = a.label_value(i).compare(b.label_value(i)); c != 0) return c;
    }
    return 0;
  }
  const auto& oa = a.desc().label_order();
  const auto& ob = b.desc().label_order();
  if (oa.size() != ob.size()) return oa.size() < ob.size() ? -1 : 1;
  for (std::size_t i = 0; i < oa.size(); ++i) {
    if (int c = a.label_value(oa[i]).compare(b.label_value(ob[i])); c != 0) return c;
  }
  for (std::size_t i = 0; i < oa.size(); ++i) {
    if (int c = a.desc().label_name(oa[i]).compare(b.desc().label_name(ob[i])); c != 0) return c;
  }
  return 0;
}

// Runs every collector into samples, their label values into labels (the
// first arena sized label_bytes, this thread's). The costly collectors run
// concurrently, the last of them on this thread; the cheap ones (counters,
// process figures) run inline after them, so a counter moved by this
// gathering's own collection pass shows its new value in the same answer.
void CollectAll(const std::vector<std::shared_ptr<Collector>>& collectors, const GatherOptions& options,
                std::size_t label_bytes, std::vector<Sample>& samples, std::vector<LabelArena>& labels,
                std::vector<std::shared_ptr<const void>>& held) {
  std::vector<Collector*> costly;
  std::vector<Collector*> cheap;
  costly.reserve(collectors.size());
  cheap.reserve(collectors.size());
  for (const auto& c : collectors) {
    (c->Cheap() ? cheap : costly).push_back(c.get());
  }
  labels.reserve(std::max<std::size_t>(costly.size(), 1));
  labels.emplace_back(label_bytes + 256);
  while (labels.size() < costly.size()) labels.emplace_back();
  VectorSink sink(samples, labels.front(), held);
  if (!costly.empty()) {
    std::vector<std::vector<Sample>> parts(costly.size() - 1);
    std::vector<std::vector<std::shared_ptr<const void>>> parts_held(parts.size());
    std::vector<std::future<void>> running;
    for (std::size_t i = 0; i + 1 < costly.size(); ++i) {
      running.push_back(std::async(std::launch::async, [c = costly[i], &part = parts[i], &arena = labels[i + 1],
                                                        &part_held = parts_held[i], &options] {
        VectorSink s(part, arena, part_held);
        c->CollectWithin(s, options);
      }));
    }
    costly.back()->CollectWithin(sink, options);
    for (std::size_t i = 0; i < running.size(); ++i) {
      running[i].get();
      std::move(parts[i].begin(), parts[i].end(), std::back_inserter(samples));
      std::move(parts_held[i].begin(), parts_held[i].end(), std::back_inserter(held));
    }
  }
  for (Collector* c : cheap) c->CollectWithin(sink, options);
}

// Puts samples in name order and returns the number of runs (consecutive
// samples of one descriptor): sorting a few runs is cheaper than sorting
// every sample. Stable, so the first run collected under a name sets the
// name's help and type.
std::size_t OrderByName(std::vector<Sample>& samples, std::size_t expected_runs) {
  struct Run {
    std::string_view name;
    std::size_t begin, end;
  };
  std::vector<Run> runs;
  runs.reserve(expected_runs);
  for (std::size_t i = 0, n = samples.size(); i < n;) {
    std::size_t j = i + 1;
    while (j < n && &samples[j].desc() == &samples[i].desc()) ++j;
    runs.push_back({samples[i].desc().fq_name(), i, j});
    i = j;
  }
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.name < b.name; });
  bool moved = false;
  for (std::size_t i = 0; i < runs.size() && !moved; ++i) moved = runs[i].begin != (i == 0 ? 0 : runs[i - 1].end);
  if (moved) {
    std::vector<Sample> ordered;
    ordered.reserve(samples.size());
    for (const Run& r : runs) {
      std::move(samples.begin() + r.begin, samples.begin() + r.end, std::back_inserter(ordered));
    }
    samples.swap(ordered);
  }
  return runs.size();
}

// The samples of one name, [begin, end): the same help and type as the
// first, then sorted by labels with no two alike.
util::Status CheckFamily(std::vector<Sample>::iterator begin, std::vector<Sample>::iterator end) {
  const Desc& first = begin->desc();
  for (auto it = begin + 1; it != end; ++it) {
    if (it->desc().help() != first.help()) {
      return util::Fail("collected metric " + Describe(*it) + " has help " + util::Quote(it->desc().help()) +
                        " but should have " + util::Quote(first.help()));
    }
    if (it->type() != begin->type()) {
      return util::Fail("collected metric " + Describe(*it) + " should be of type " +
                        std::string(ValueTypeName(begin->type())));
    }
  }
  // Collectors mostly hand over their samples in order: one pass over
  // neighbours finds both whether sorting is needed and, when it is not,
  // the first duplicate.
  auto duplicate = end;
  bool sorted = true;
  for (auto it = begin + 1; it != end; ++it) {
    const int c = CompareLabels(*(it - 1), *it);
    if (c > 0) {
      sorted = false;
      break;
    }
    if (c == 0 && duplicate == end) duplicate = it;
  }
  if (!sorted) {
    std::sort(begin, end, [](const Sample& a, const Sample& b) { return CompareLabels(a, b) < 0; });
    duplicate = end;
    for (auto it = begin + 1; it != end && duplicate == end; ++it) {
      if (CompareLabels(*(it - 1), *it) == 0) duplicate = it;
    }
  }
  if (duplicate != end) {
    return util::Fail("collected metric " + Describe(*duplicate) +
                      " was collected before with the same name and label values");
  }
  return {};
}

// Splits samples, in name order, into families, each checked.
util::Status GroupFamilies(std::vector<Sample>& samples, std::size_t runs, std::vector<Family>& families) {
  families.reserve(runs);
  auto begin = samples.begin();
  while (begin != samples.end()) {
    const Desc& first = begin->desc();
    auto end = begin + 1;
    while (end != samples.end() && end->desc().fq_name() == first.fq_name()) ++end;
    if (auto st = CheckFamily(begin, end); !st) return st;
    families.push_back(Family{first.fq_name(), first.help(), begin->type(),
                              std::span<const Sample>(&*begin, static_cast<std::size_t>(end - begin))});
    begin = end;
  }
  return {};
}

}  // namespace

struct Registry::State {
  util::Mutex mu;
  std::vector<std::shared_ptr<Collector>> collectors GUARDED_BY(mu);
  // What a registration is checked against, as 64-bit hashes of the texts,
  // each list sorted: every router's registry holds them for all of its
  // definitions, and the texts would cost some KiB per router. A hash met
  // again is confirmed against the registered collectors' descriptors.
  std::vector<std::uint64_t> desc_ids GUARDED_BY(mu);
  std::vector<std::uint64_t> desc_names GUARDED_BY(mu);
  std::vector<std::uint64_t> collector_ids GUARDED_BY(mu);  // of each collector's sorted ids
  // Sizes of the last gathering, to size the next one's buffers at once.
  std::atomic<std::size_t> last_sample_count{0};
  std::atomic<std::size_t> last_run_count{0};
  std::atomic<std::size_t> last_label_bytes{0};
};

namespace {

std::uint64_t HashOf(std::string_view text) { return util::HashText(text); }

std::uint64_t HashOf(const std::set<std::string>& ids) {
  std::string all;
  for (const std::string& id : ids) all.append(id).push_back('\0');
  return util::HashText(all);
}

template <class T>
void InsertSorted(std::vector<T>& list, T value) {
  list.insert(std::lower_bound(list.begin(), list.end(), value), std::move(value));
}

// The descriptors of the registered collectors, described when first
// needed (a hash met again).
class Registered {
 public:
  explicit Registered(const std::vector<std::shared_ptr<Collector>>& collectors) : collectors_(collectors) {}

  const Desc* WithId(const std::string& id) {
    for (const Desc& d : All()) {
      if (d.id() == id) return &d;
    }
    return nullptr;
  }
  const Desc* WithName(const std::string& fq_name) {
    for (const Desc& d : All()) {
      if (d.fq_name() == fq_name) return &d;
    }
    return nullptr;
  }
  // Whether a registered collector describes exactly ids.
  bool HasCollectorOf(const std::set<std::string>& ids) {
    for (const auto& c : collectors_) {
      DescList own;
      c->Describe(own);
      std::set<std::string> theirs;
      for (const Desc& d : own.descs) theirs.insert(d.id());
      if (theirs == ids) return true;
    }
    return false;
  }

 private:
  const std::vector<Desc>& All() {
    if (!all_) {
      all_.emplace();
      for (const auto& c : collectors_) c->Describe(*all_);
    }
    return all_->descs;
  }

  const std::vector<std::shared_ptr<Collector>>& collectors_;
  std::optional<DescList> all_;
};

}  // namespace

Registry::Registry() : state_(std::make_unique<State>()) {}
Registry::~Registry() = default;

util::Status Registry::Register(std::shared_ptr<Collector> collector) {
  DescList list;
  collector->Describe(list);

  util::MutexLock lock(state_->mu);
  Registered registered(state_->collectors);
  std::set<std::string> new_ids;
  std::map<std::string, std::string, std::less<>> new_dims;
  std::string duplicate_error;
  for (const Desc& desc : list.descs) {
    if (!desc.ok()) return util::Fail("descriptor " + desc.String() + " is invalid: " + desc.error());
    if (duplicate_error.empty() &&
        std::binary_search(state_->desc_ids.begin(), state_->desc_ids.end(), HashOf(desc.id())) &&
        registered.WithId(desc.id()) != nullptr) {
      duplicate_error = "descriptor " + desc.String() +
                        " already exists with the same fully-qualified name and const label values";
    }
    new_ids.insert(desc.id());
    // A registered descriptor of that name, whose dim key desc must share.
    const Desc* before =
        std::binary_search(state_->desc_names.begin(), state_->desc_names.end(), HashOf(desc.fq_name()))
            ? registered.WithName(desc.fq_name())
            : nullptr;
    if (before != nullptr) {
      if (before->dim_key() != desc.dim_key()) {
        return util::Fail("a previously registered descriptor with the same fully-qualified name as " +
                          desc.String() + " has different label names or a different help string");
      }
    } else if (auto [jt, inserted] = new_dims.emplace(desc.fq_name(), desc.dim_key());
               !inserted && jt->second != desc.dim_key()) {
      return util::Fail(
          "descriptors reported by collector have inconsistent label names or help strings for the same "
          "fully-qualified name, offending descriptor: " +
          desc.String());
    }
  }
  if (!new_ids.empty()) {
    const std::uint64_t collector_id = HashOf(new_ids);
    if (std::binary_search(state_->collector_ids.begin(), state_->collector_ids.end(), collector_id) &&
        registered.HasCollectorOf(new_ids)) {
      return util::Fail("duplicate metrics collector registration attempted");
    }
    if (!duplicate_error.empty()) return util::Fail(duplicate_error);
    for (const std::string& id : new_ids) InsertSorted(state_->desc_ids, HashOf(id));
    for (const auto& [name, dims] : new_dims) InsertSorted(state_->desc_names, HashOf(name));
    InsertSorted(state_->collector_ids, collector_id);
  }
  state_->collectors.push_back(std::move(collector));
  return {};
}

util::Expected<Gathering> Registry::Gather(const GatherOptions& options) {
  Gathering g;
  {
    util::MutexLock lock(state_->mu);
    g.collectors_ = state_->collectors;
  }
  g.samples_.reserve(state_->last_sample_count.load(std::memory_order_relaxed) + 16);
  CollectAll(g.collectors_, options, state_->last_label_bytes.load(std::memory_order_relaxed), g.samples_,
             g.labels_, g.held_);
  for (const Sample& s : g.samples_) {
    if (!s.desc().ok()) return util::Fail(s.desc().error());
  }
  const std::size_t runs = OrderByName(g.samples_, state_->last_run_count.load(std::memory_order_relaxed));
  if (auto st = GroupFamilies(g.samples_, runs, g.families_); !st) return std::unexpected(std::move(st.error()));
  util::StoreIfChanged(state_->last_sample_count, g.samples_.size());
  util::StoreIfChanged(state_->last_run_count, runs);
  util::StoreIfChanged(state_->last_label_bytes, g.labels_.front().used());
  return g;
}

}  // namespace metrics
