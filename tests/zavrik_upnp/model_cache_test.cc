/*
 * Checks when service descriptions loaded from several routers end up as one shared Root and when
 * they do not. Each test drives simulated routers through their own Client, hands the same
 * ModelCache to the loads, and judges sharing by comparing the pointers it gets back. The cache's
 * Size() and a weak_ptr then show that a model lives only as long as a test holds it.
 */
#include "zavrik_upnp/model_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "router-sim/router_sim.h"
#include "util/value.h"
#include "zavrik_upnp/client.h"
#include "zavrik_upnp/description.h"

namespace zavrik_upnp {
namespace {

using ::testing::HasSubstr;

constexpr const char* kDeviceInfo = "urn:dslforum-org:service:DeviceInfo:1";

// Three routers of one model, each with its own address and account.
class ModelCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < sims_.size(); ++i) {
      router_sim::Options o;
      o.username = "admin";
      o.password = "pw-" + std::to_string(i);
      sims_[i] = std::make_unique<router_sim::RouterSim>(o);
      // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
      // client.
      ASSERT_TRUE(sims_[i]->Start());
      clients_[i] = std::make_unique<Client>(net::HttpClient(), sims_[i]->BaseURL(),
                                             std::make_shared<const net::Credentials>(net::Credentials{"admin", o.password}));
    }
  }

  // A failed load is recorded as a test failure and comes back as null, so a caller that goes on
  // to read the model asserts on the pointer first. With models null the load goes without the
  // cache.
  std::shared_ptr<const Root> Load(std::size_t router, ModelCache* models, const DescriptionNames& names = {}) {
    auto root = clients_[router]->LoadServices(names, 4, models);
    EXPECT_TRUE(root) << root.error().message;
    return root ? *root : nullptr;
  }

  // Router's document at path, as it serves it.
  std::string Document(std::size_t router, const std::string& path) {
    auto r = net::HttpClient().Do(net::Request{"GET", sims_[router]->BaseURL() + path, {}, {}});
    EXPECT_TRUE(r && r->status == 200) << path;
    return r ? r->body : std::string();
  }

  // Members are destroyed in reverse order, so the clients go before the simulators they talk to.
  std::array<std::unique_ptr<router_sim::RouterSim>, 3> sims_;
  std::array<std::unique_ptr<Client>, 3> clients_;
  ModelCache models_;
};

// Loads at once share one model, and each router's calls still go to its
// own address with its own account.
TEST_F(ModelCacheTest, RoutersServingTheSameDocumentsShareOneModel) {
  std::array<std::shared_ptr<const Root>, 3> loaded;
  {
    // The jthreads join when the vector leaves this block, so loaded is complete before it is
    // read. Each thread writes only its own element, and i is captured by value because the loop
    // goes on changing it.
    std::vector<std::jthread> loaders;
    for (std::size_t i = 0; i < loaded.size(); ++i) loaders.emplace_back([&, i] { loaded[i] = Load(i, &models_); });
  }
  ASSERT_NE(loaded[0], nullptr);
  EXPECT_EQ(loaded[1], loaded[0]);
  EXPECT_EQ(loaded[2], loaded[0]);
  EXPECT_EQ(models_.Size(), 1u);
  EXPECT_NE(Load(0, nullptr), loaded[0]) << "without the cache a load's model is its own";

  // The action comes from the one shared model and is used with all three clients, so the address
  // and account have to come from the client.
  const Action& get_info = loaded[0]->Services.at(kDeviceInfo)->Actions.at("GetInfo");
  for (std::size_t i = 0; i < sims_.size(); ++i) {
    // Uptimes 1000, 1001 and 1002 tell from the answer which router was reached. The requests of
    // the load are cleared so that only those of the call are counted below.
    sims_[i]->OverrideOutput(kDeviceInfo, "GetInfo", "NewUpTime", std::to_string(1000 + i));
    sims_[i]->ClearRequests();
  }
  for (std::size_t i = 0; i < sims_.size(); ++i) {
    auto result = clients_[i]->Call(get_info);
    ASSERT_TRUE(result) << result.error().message;
    // A result is keyed by state variable, not by argument name, hence the way through
    // ArgumentMap.
    const std::string& uptime = get_info.ArgumentMap.at("NewUpTime")->RelatedStateVariable;
    EXPECT_EQ(util::ToText(result->at(uptime)), std::to_string(1000 + i));
  }
  for (const auto& sim : sims_) EXPECT_EQ(sim->Requests().size(), 2u) << "the challenge and the call";
}

// One byte of one document, or the descriptions named, make another model; the routers that still serve the first keep sharing
// it.
TEST_F(ModelCacheTest, ARouterWhoseDocumentsDifferGetsItsOwnModel) {
  const std::shared_ptr<const Root> shared = Load(0, &models_);
  ASSERT_NE(shared, nullptr);
  const std::string scpd = shared->Services.at(kDeviceInfo)->SCPDUrl;
  std::string other_udn = Document(2, "/tr64desc.xml");
  // Overwrites the one character after "uuid:", so the length stays the same and only the content
  // differs.
  other_udn.replace(other_udn.find("uuid:") + 5, 1, "f");
  struct Case {
    const char* what;
    std::string path, body;
    DescriptionNames names;
  } cases[] = {
      {"an SCPD one byte longer", scpd, Document(2, scpd) + "\n", {}},
      {"another UDN in the TR-064 description", "/tr64desc.xml", other_udn, {}},
      {"the TR-064 description alone", "", "", {"", "tr64desc.xml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case's answer is removed first, so that each case differs from the shared model
    // by its own change alone.
    sims_[2]->ClearCustomAnswers();
    if (!c.path.empty()) sims_[2]->SetCustomAnswer(c.path, {.body = c.body});
    const std::shared_ptr<const Root> own = Load(2, &models_, c.names);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, shared);
    EXPECT_EQ(Load(2, &models_, c.names), own) << "the same documents again: the same model";
    EXPECT_EQ(Load(1, &models_), shared);
  }
}

// A router's documents change and it loads again, or its load fails: the
// other routers' model stays as it was and is still the one shared; a
// model that no router holds any more goes.
TEST_F(ModelCacheTest, OneRoutersReloadOrFailureLeavesTheOthersModelAlone) {
  std::shared_ptr<const Root> first = Load(0, &models_);
  ASSERT_EQ(Load(1, &models_), first);
  const std::string scpd = first->Services.at(kDeviceInfo)->SCPDUrl;

  // A trailing space means nothing to an XML parser, yet the changed bytes are enough for a second
  // model.
  sims_[1]->SetCustomAnswer(scpd, {.body = Document(1, scpd) + " "});
  std::shared_ptr<const Root> changed = Load(1, &models_);
  ASSERT_NE(changed, nullptr);
  EXPECT_NE(changed, first);
  EXPECT_EQ(models_.Size(), 2u);

  sims_[1]->SetFault("/tr64desc.xml", {.kind = router_sim::FaultKind::kServerErrorHtml});
  // Calls the client directly, because Load would report the expected failure as a failed test.
  auto failed = clients_[1]->LoadServices({}, 4, &models_);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message, HasSubstr("/tr64desc.xml\": 500"));
  EXPECT_EQ(Load(2, &models_), first);
  EXPECT_EQ(first->Services.at(kDeviceInfo)->SCPDUrl, scpd);
  EXPECT_EQ(Load(0, &models_), first);

  // The weak_ptr watches the model without keeping it alive; changed is its last owner, so the
  // reset below must end it.
  const std::weak_ptr<const Root> gone = changed;
  changed.reset();
  EXPECT_TRUE(gone.expired()) << "the cache holds no model itself";
  EXPECT_EQ(models_.Size(), 1u);
  first.reset();
  EXPECT_EQ(models_.Size(), 0u);
}

}  // namespace
}  // namespace zavrik_upnp
