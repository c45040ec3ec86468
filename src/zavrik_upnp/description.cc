// Loading the device descriptions and SCPDs into the model, and linking it.
#include <vector>
#include <thread>
#include <atomic>
#include <algorithm>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "zavrik_upnp/description.h"

#include "zavrik_upnp/model_cache.h"

#include "net/url.h"
#include "util/quote.h"
#include "util/thread_start.h"
#include "util/xml.h"

namespace zavrik_upnp {

namespace {

using util::xml::Bind;
using util::xml::Binder;
using util::xml::Name;
using util::xml::Record;
using util::xml::Skip;
using util::xml::Text;

// Every element `item` inside the element being bound, each added to list
// and filled by bind.
template <class T, class F>
Bind ListOf(std::string_view item, std::vector<T>& list, F bind) {
  return Record([item, &list, bind](const Name& n) -> util::Expected<Bind> {
    if (n.local != item) return Skip();
    list.emplace_back();
    return Record(bind(list.back()));
  });
}

Binder ServiceFields(Service& s) {
  return [&s](const Name& n) -> util::Expected<Bind> {
    if (n.local == "serviceType") return Text(&s.ServiceType);
    if (n.local == "serviceId") return Text(&s.ServiceID);
    if (n.local == "controlURL") return Text(&s.ControlURL);
    if (n.local == "eventSubURL") return Text(&s.EventSubURL);
    if (n.local == "SCPDURL") return Text(&s.SCPDUrl);
    return Skip();
  };
}

// Embedded devices are linked and freed recursively: a description nesting
// them deeper than any router does is refused rather than overflowing the
// stack.
constexpr int kMaxDeviceDepth = 32;

Binder DeviceFields(Device& d, int depth) {
  return [&d, depth](const Name& n) -> util::Expected<Bind> {
    const std::string_view l = n.local;
    if (l == "deviceType") return Text(&d.DeviceType);
    if (l == "friendlyName") return Text(&d.FriendlyName);
    if (l == "manufacturer") return Text(&d.Manufacturer);
    if (l == "manufacturerURL") return Text(&d.ManufacturerURL);
    if (l == "modelDescription") return Text(&d.ModelDescription);
    if (l == "modelName") return Text(&d.ModelName);
    if (l == "modelNumber") return Text(&d.ModelNumber);
    if (l == "modelURL") return Text(&d.ModelURL);
    if (l == "UDN") return Text(&d.UDN);
    if (l == "presentationURL") return Text(&d.PresentationURL);
    if (l == "serviceList") return ListOf("service", d.Services, ServiceFields);
    if (l == "deviceList") {
      if (depth >= kMaxDeviceDepth) {
        return util::Fail("embedded devices nested deeper than " + std::to_string(kMaxDeviceDepth) + " levels");
      }
      return ListOf("device", d.Devices, [depth](Device& e) { return DeviceFields(e, depth + 1); });
    }
    return Skip();
  };
}

// The document's first element, whatever its name, holds the root device.
Binder DescriptionDocument(Device& root_device) {
  return [&root_device](const Name&) -> util::Expected<Bind> {
    return Record([&root_device](const Name& n) -> util::Expected<Bind> {
      if (n.local == "device") return Record(DeviceFields(root_device, 0));
      return Skip();
    });
  };
}

// One SCPD, alive only while its services are linked.
struct scpdRoot {
  std::vector<Action> Actions;
  std::vector<StateVariable> StateVariables;
};

}  // namespace

// Services that share an SCPD URL (a router's WLAN radios) each get a copy
// of the one decoded document.
struct ScpdDocuments {
  std::map<std::string, scpdRoot, std::less<>> by_url;
};

namespace {

Binder ArgumentFields(Argument& a) {
  return [&a](const Name& n) -> util::Expected<Bind> {
    if (n.local == "name") return Text(&a.Name);
    if (n.local == "direction") return Text(&a.Direction);
    if (n.local == "relatedStateVariable") return Text(&a.RelatedStateVariable);
    return Skip();
  };
}

Binder ActionFields(Action& a) {
  return [&a](const Name& n) -> util::Expected<Bind> {
    if (n.local == "name") return Text(&a.Name);
    if (n.local == "argumentList") return ListOf("argument", a.Arguments, ArgumentFields);
    return Skip();
  };
}

Binder StateVariableFields(StateVariable& v) {
  return [&v](const Name& n) -> util::Expected<Bind> {
    if (n.local == "name") return Text(&v.Name);
    if (n.local == "dataType") return Text(&v.DataType);
    if (n.local == "defaultValue") return Text(&v.DefaultValue);
    return Skip();
  };
}

Binder ScpdDocument(scpdRoot& scpd) {
  return [&scpd](const Name&) -> util::Expected<Bind> {
    return Record([&scpd](const Name& n) -> util::Expected<Bind> {
      if (n.local == "actionList") return ListOf("action", scpd.Actions, ActionFields);
      if (n.local == "serviceStateTable") {
        return ListOf("stateVariable", scpd.StateVariables, StateVariableFields);
      }
      return Skip();
    });
  };
}

// Decodes a body as it arrives. An answer with a status other than 2xx is
// refused before its body: an error page, even well-formed XML, is no
// description, and loading it would leave the router without services
// until the next start.
class XmlSink : public net::BodySink {
 public:
  XmlSink(const std::string& url, Binder document)
      : url_(url), decoder_(std::move(document)), parser_(decoder_) {}
  util::Status OnHead(const net::ResponseHead& head) override {
    if (head.status >= 200 && head.status < 300) return {};
    return util::Fail("Get \"" + util::OutsideText(net::RedactUrl(url_)) + "\": " + util::OutsideText(head.status_text));
  }
  util::Status OnBody(std::string_view chunk) override {
    body_hash_.Update(chunk);
    return parser_.Feed(chunk);
  }
  // The body's SHA-256 once it is decoded.
  util::Expected<util::Sha256Digest> Finish() {
    if (auto st = parser_.Finish(); !st) return std::unexpected(std::move(st.error()));
    return body_hash_.Finish();
  }

 private:
  const std::string& url_;
  util::Sha256 body_hash_;
  util::xml::Decoder decoder_;
  util::xml::Parser parser_;
};

void Link(Service& s, scpdRoot&& scpd) {
  s.Actions.clear();
  for (Action& a : scpd.Actions) {
    std::string name = a.Name;
    s.Actions.insert_or_assign(std::move(name), std::move(a));
  }
  s.StateVariables = std::move(scpd.StateVariables);
  // By name, the last state variable of a name winning.
  std::unordered_map<std::string_view, const StateVariable*> by_name;
  by_name.reserve(s.StateVariables.size());
  for (const StateVariable& v : s.StateVariables) by_name.insert_or_assign(v.Name, &v);
  for (auto& [name, a] : s.Actions) {
    a.service = &s;
    a.ArgumentMap.clear();
    for (Argument& arg : a.Arguments) {
      auto v = by_name.find(arg.RelatedStateVariable);
      arg.StateVariable = v == by_name.end() ? nullptr : v->second;
      a.ArgumentMap.insert_or_assign(arg.Name, &arg);
    }
  }
}

}  // namespace

util::Status DecodeDescription(std::string_view body, Device& device) {
  return util::xml::Decode(body, DescriptionDocument(device));
}

util::Status DecodeScpd(std::string_view body, Service& service) {
  scpdRoot scpd;
  if (auto st = util::xml::Decode(body, ScpdDocument(scpd)); !st) return st;
  Link(service, std::move(scpd));
  return {};
}

// One load of both descriptions over one client: the SCPDs decoded so far,
// by URL, shared by both descriptions and dropped when the load ends.
class DescriptionLoader {
 public:
  DescriptionLoader(const net::HttpClient& client, std::string_view baseurl, std::size_t at_once)
      : client_(client), base_(baseurl), at_once_(std::max<std::size_t>(1, at_once)) {}

  // The TR-064 description's services win over the gateway's.
  static void Merge(Root& igd, std::shared_ptr<const Root> tr64) {
    for (const auto& [type, s] : tr64->Services) igd.Services.insert_or_assign(type, s);
    igd.tr64_ = std::move(tr64);
  }

  // Fetch the description file below the base URL and link it.
  util::Status load(Root& r, std::string_view file) {
    std::string url = base_ + "/" + std::string(file);
    auto body = FetchXml(url, DescriptionDocument(r.Device));
    if (!body) return std::unexpected(std::move(body.error()));
    Count(url, *body);
    r.Services.clear();
    if (auto st = FetchScpds(r.Device); !st) return st;
    return fillServices(r.Device, r);
  }

  // The key of what this load read (model_cache.h).
  util::Expected<ModelKey> Key() { return key_.Finish(); }

 private:
  // The SCPD URLs of d's services, then those of the embedded devices, not
  // fetched yet in this load, each once. Plain concatenation: the
  // description's own base URL is not used.
  void ScpdUrls(const Device& d, std::vector<std::string>& urls) const {
    for (const Service& s : d.Services) {
      std::string url = base_ + s.SCPDUrl;
      if (!scpds_.by_url.contains(url) && std::find(urls.begin(), urls.end(), url) == urls.end()) {
        urls.push_back(std::move(url));
      }
    }
    for (const Device& e : d.Devices) ScpdUrls(e, urls);
  }

  // Fetches the SCPDs d names that this load has not fetched yet, up to
  // at_once_ at a time, in the order they are named. After a failure no
  // further one starts; the load ends with the first failure in that order.
  util::Status FetchScpds(const Device& d) {
    std::vector<std::string> urls;
    ScpdUrls(d, urls);
    std::vector<scpdRoot> docs(urls.size());
    std::vector<util::Expected<util::Sha256Digest>> results(urls.size(), util::Fail("not fetched"));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto fetch = [&] {
      for (std::size_t i; !failed && (i = next++) < urls.size();) {
        results[i] = FetchXml(urls[i], ScpdDocument(docs[i]));
        if (!results[i]) failed = true;
      }
    };
    {
      // The helpers are joined when they go, before the results are read.
      // A helper the system refuses to start leaves its share to the others
      // and this thread: fewer at once, the same documents.
      std::vector<std::jthread> helpers;
      for (std::size_t t = 1; t < std::min(at_once_, urls.size()); ++t) {
        util::Expected<std::jthread> helper = util::StartThread(fetch);
        if (!helper) break;
        helpers.push_back(std::move(*helper));
      }
      fetch();
    }
    for (std::size_t i = 0; i < urls.size(); ++i) {
      if (!results[i]) return std::unexpected(std::move(results[i].error()));
      Count(urls[i], *results[i]);
      scpds_.by_url.emplace(std::move(urls[i]), std::move(docs[i]));
    }
    return {};
  }

  // Links the SCPDs (fetched) of d's services, then those of the embedded
  // devices, registering every service in r.Services.
  util::Status fillServices(Device& d, Root& r) {
    d.root = &r;
    for (Service& s : d.Services) {
      s.Device = &d;
      auto known = scpds_.by_url.find(base_ + s.SCPDUrl);
      if (known == scpds_.by_url.end()) return util::Fail("SCPD " + base_ + s.SCPDUrl + " not fetched");
      Link(s, scpdRoot(known->second));
      r.Services.insert_or_assign(s.ServiceType, &s);
    }
    for (Device& e : d.Devices) {
      if (auto st = fillServices(e, r); !st) return st;
    }
    return {};
  }

  // GETs url and decodes the body of a 2xx answer; the body's SHA-256.
  util::Expected<util::Sha256Digest> FetchXml(const std::string& url, Binder document) {
    XmlSink sink(url, std::move(document));
    net::Request request{"GET", url, {}, {}};
    request.max_body_bytes = kMaxDescriptionBytes;
    auto head = client_.Stream(request, sink);
    if (!head) return std::unexpected(head.error());
    return sink.Finish();
  }

  // Adds a document read to the model's key: its path below the base URL
  // and its body's hash, in the order the load reads them.
  void Count(std::string_view url, const util::Sha256Digest& body) {
    const std::string_view path = url.substr(base_.size());
    const std::string size = std::to_string(path.size());
    key_.Update(size);
    key_.Update(":");
    key_.Update(path);
    key_.Update(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  }

  const net::HttpClient& client_;
  const std::string base_;  // the documents' URLs are paths appended to it
  const std::size_t at_once_;  // requests in flight at most
  ScpdDocuments scpds_;
  util::Sha256 key_;  // over every document read
};

util::Status CheckDescriptionName(std::string_view name) {
  if (name.size() > 255) return util::Fail("longer than 255 bytes");
  if (name.starts_with('/')) return util::Fail("begins with \"/\": it is a path below the gateway URL");
  for (char c : name) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (!unreserved && c != '/') return util::Fail("holds a character other than letters, digits, \"-._~\" and \"/\"");
  }
  for (std::size_t begin = 0; begin <= name.size() && !name.empty();) {
    std::size_t end = std::min(name.find('/', begin), name.size());
    std::string_view segment = name.substr(begin, end - begin);
    if (segment.empty() || segment == "." || segment == "..") {
      return util::Fail("has an empty, \".\" or \"..\" segment");
    }
    begin = end + 1;
  }
  return {};
}

namespace {

// The load's model, or the one of models that routers with the same
// documents hold already.
std::shared_ptr<const Root> Shared(std::shared_ptr<const Root> model, DescriptionLoader& loader, ModelCache* models) {
  if (models == nullptr) return model;
  util::Expected<ModelKey> key = loader.Key();
  if (!key) return model;  // kept apart
  return models->Share(*key, std::move(model));
}

}  // namespace

util::Expected<std::shared_ptr<const Root>> LoadServices(const net::HttpClient& client, std::string_view baseurl,
                                                         const DescriptionNames& names, std::size_t at_once,
                                                         ModelCache* models) {
  if (names.gateway.empty() && names.tr64.empty()) return util::Fail("no description file to load");
  DescriptionLoader loader(client, baseurl, at_once);
  const auto load_one = [&](const std::string& file) -> util::Expected<std::shared_ptr<Root>> {
    auto r = std::make_shared<Root>();
    if (auto st = loader.load(*r, file); !st) return std::unexpected(st.error());
    return r;
  };
  std::shared_ptr<Root> igd;
  if (!names.gateway.empty()) {
    auto r = load_one(names.gateway);
    if (!r) return std::unexpected(std::move(r.error()));
    igd = std::move(*r);
  }
  if (names.tr64.empty()) return Shared(std::move(igd), loader, models);
  auto tr64 = load_one(names.tr64);
  if (!tr64) return std::unexpected(std::move(tr64.error()));
  if (!igd) return Shared(std::move(*tr64), loader, models);
  DescriptionLoader::Merge(*igd, std::move(*tr64));
  return Shared(std::move(igd), loader, models);
}

}  // namespace zavrik_upnp
