/*
 * Answers NetBrowser calls from a loaded FixtureNetwork instead of a live network.
 * OpenFixtureBrowser loads the file and builds the browser; OpenEnum copies the matching children
 * of a container into a FixtureEnumeration, which hands them out in portions that fit the caller's
 * buffer. Failures set in the fixture pass through one ErrorStore, from which LastError reads the
 * detail of the latest extended error. Browser and enumerations share the network and the store,
 * so an enumeration may outlive its browser.
 */
#include "platform/netbrowse/fixture_browser.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/netbrowse/fixture_network.h"
#include "platform/netbrowse/host_table.h"

namespace vtx::platform {
namespace {

// The detail of the last extended error, shared by a browser and its
// enumerations.
class ErrorStore {
 public:
  explicit ErrorStore(std::string provider) : provider_(std::move(provider)) {}
  // Returns the failure's code, remembering its detail when it is an
  // extended error.
  uint32_t Raise(const FixtureFailure& f) {
    // Other codes leave the stored detail alone, so Last still reports the extended error before
    // them.
    if (f.code == kErrorExtendedError) {
      std::lock_guard<std::mutex> lock(mutex_);
      last_ = f;
      if (last_.provider.empty()) last_.provider = provider_;
    }
    return f.code;
  }
  uint32_t Last(NetErrorDetail* detail) {
    std::lock_guard<std::mutex> lock(mutex_);
    *detail = NetErrorDetail{};
    // A fixture can make the query for the detail fail too; the caller then gets this code and an
    // empty detail.
    if (last_.lookup_error != 0) return last_.lookup_error;
    detail->text = last_.text;
    detail->provider = last_.provider;
    return kNetSuccess;
  }

 private:
  const std::string provider_;
  std::mutex mutex_;
  FixtureFailure last_;
};

class FixtureEnumeration final : public NetEnumeration {
 public:
  FixtureEnumeration(std::shared_ptr<ErrorStore> errors,
                     std::shared_ptr<const FixtureNetwork> network, size_t container,
                     std::vector<NetResource> entries)
      : errors_(std::move(errors)),
        network_(std::move(network)),
        container_(network_->node(container)),
        entries_(std::move(entries)) {}

  uint32_t Next(size_t buffer_size, std::vector<NetResource>* out) override {
    out->clear();
    if (closed_) return kErrorInvalidHandle;
    const FixtureFailure& failure = container_.enumerate_failure;
    // With after at 0 the first call already fails. next_ does not move, so later calls fail the
    // same way.
    if (failure.code != 0 && next_ >= failure.after) return errors_->Raise(failure);
    const uint32_t rc = TakeFitting(&entries_, &next_, buffer_size, out);
    // An injected failure comes after exactly `after` entries.
    while (failure.code != 0 && next_ > failure.after && !out->empty()) {
      // Puts surplus entries back from the end, each into the slot it came from. With after at 2
      // and five entries taken, three go back, next_ drops from 5 to 2, and the next call raises
      // the failure.
      entries_[--next_] = std::move(out->back());
      out->pop_back();
    }
    return rc;
  }

  uint32_t Close() override {
    if (closed_) return kErrorInvalidHandle;
    // Set before the failure is looked at, so a Close that reports an error has still closed, and
    // a second one gets kErrorInvalidHandle.
    closed_ = true;
    const FixtureFailure& failure = container_.close_failure;
    return failure.code != 0 ? errors_->Raise(failure) : kNetSuccess;
  }

 private:
  std::shared_ptr<ErrorStore> errors_;
  std::shared_ptr<const FixtureNetwork> network_;  // keeps container_ valid
  // Must stay declared after network_: members are initialized in declaration order, and this one
  // is bound through network_.
  const FixtureNode& container_;
  std::vector<NetResource> entries_;
  size_t next_ = 0;
  bool closed_ = false;
};

class FixtureBrowser final : public NetBrowser {
 public:
  explicit FixtureBrowser(std::shared_ptr<const FixtureNetwork> network)
      : network_(std::move(network)),
        errors_(std::make_shared<ErrorStore>(network_->provider())),
        hosts_(DefineHosts(network_->Hosts())) {}
  // Takes back the names defined by the constructor, even if enumerations are still alive.
  ~FixtureBrowser() override { ForgetHosts(hosts_); }

  uint32_t OpenEnum(uint32_t scope, uint32_t type, uint32_t usage, const NetResource* container,
                    std::unique_ptr<NetEnumeration>* out) override {
    out->reset();
    if (scope != kScopeGlobalNet) return kErrorInvalidParameter;
    // No container means node 0, the top of the network, which the usage test below therefore
    // leaves out.
    const size_t number = container ? network_->ContainerOf(*container) : 0;
    if (number == FixtureNetwork::kNone) return kErrorBadNetPath;
    const FixtureNode& node = network_->node(number);
    // Comes before the container test, so a fixture can give an open failure to a node that is not
    // a container.
    if (node.open_failure.code != 0) return errors_->Raise(node.open_failure);
    if (number != 0 && (node.resource.usage & kUsageContainer) == 0) return kErrorNotContainer;
    std::vector<NetResource> entries;
    for (size_t child : node.children) {
      const NetResource& entry = network_->node(child).resource;
      // Entries are copied, because the enumeration moves them out while the network is const and
      // shared.
      if (PassesFilter(entry, type, usage)) entries.push_back(entry);
    }
    *out = std::make_unique<FixtureEnumeration>(errors_, network_, number, std::move(entries));
    return kNetSuccess;
  }

  uint32_t LastError(NetErrorDetail* detail) override { return errors_->Last(detail); }

  uint32_t GetServerInfo(const std::string& server, ServerInfo101* info, bool* has_data) override {
    *has_data = false;
    const size_t number = network_->FindServer(server);
    if (number == FixtureNetwork::kNone) return kErrorBadNetPath;
    const FixtureServerAnswer& answer = network_->node(number).answer;
    // kErrorMoreData is let through because it can come with data, which is then filled in and
    // returned with that code. Other failures carry only their code into the store.
    if (answer.code != kNetSuccess && answer.code != kErrorMoreData)
      return errors_->Raise(FixtureFailure{answer.code});
    // Having no data is not an error, so callers must check *has_data before they read *info.
    if (!answer.has_data) return kNetSuccess;
    *info = answer.info;
    *has_data = true;
    return answer.code;
  }

 private:
  // Declared first because errors_ and hosts_ are both initialized from it.
  std::shared_ptr<const FixtureNetwork> network_;
  std::shared_ptr<ErrorStore> errors_;
  uint64_t hosts_;
};

}  // namespace

int OpenFixtureBrowser(const NetBrowserConfig& config, std::unique_ptr<NetBrowser>* out,
                       std::string* error) {
  auto network = std::make_shared<FixtureNetwork>();
  std::string message;
  if (config.fixture_path.empty())
    message = "fixture network: no file named";
  else
    network->Load(config.fixture_path, &message);
  // An empty message is the sign of success here; the result of Load is not looked at. On failure
  // *out stays as it was.
  if (!message.empty()) {
    if (error) *error = message;
    return kNetBrowserBadFixture;
  }
  *out = std::make_unique<FixtureBrowser>(std::move(network));
  return 0;
}

}  // namespace vtx::platform
