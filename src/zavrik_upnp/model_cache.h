// One read-only copy of each distinct TR-064 model, shared by every router
// that serves the same documents (routers of one model and firmware).
//
// A model is known by its content: a SHA-256 over every document its load
// read (which description or SCPD, and its body), never by a name the
// router sends, so a router whose documents differ in a single byte gets a
// model of its own. The cache owns no model: the routers hold theirs, the
// cache only finds them, and a model that no router holds any more goes.
// The program owns one cache and hands it to its routers' loads; any
// number of loads use it at once.
#pragma once

#include <cstddef>
#include <map>
#include <memory>

#include "util/hash.h"
#include "util/mutex.h"
#include "zavrik_upnp/model.h"

namespace zavrik_upnp {

using ModelKey = util::Sha256Digest;

class ModelCache {
 public:
  // The model some router holds for key, or else model, which is from now
  // on the one for key.
  std::shared_ptr<const Root> Share(const ModelKey& key, std::shared_ptr<const Root> model);

  // Distinct models that routers hold.
  std::size_t Size() const;

 private:
  // Forgets the models no router holds.
  void Sweep() REQUIRES(mu_);

  mutable util::Mutex mu_;
  std::map<ModelKey, std::weak_ptr<const Root>> models_ GUARDED_BY(mu_);
  // Models_'s size at which the next sweep runs: twice what the last one
  // left, so that sweeping costs a constant per model shared.
  std::size_t sweep_at_ GUARDED_BY(mu_) = 16;
};

}  // namespace zavrik_upnp
