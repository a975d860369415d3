// The selection functions on the service itself, through the fetch functions.
#include <string_view>

#include "api/fetch.hpp"
#include "api/selection.hpp"

namespace qcli {

namespace {

// Binds a configuration to the SelectionService interface, and each override forwards to the free
// fetch function of the same name with that configuration.
class ApiSelectionService final : public SelectionService {
  public:
    explicit ApiSelectionService(const ApiConfig& config) : config_(config) {}

    Result<std::vector<ProjectModel>> fetch_projects() override {
        return qcli::fetch_projects(config_);
    }
    Result<std::vector<KubernetesClusterModel>> fetch_clusters(
        const std::string& project_fid) override {
        return qcli::fetch_clusters(config_, project_fid);
    }
    Result<KubernetesClusterModel> fetch_cluster(const std::string& cluster_fid) override {
        return qcli::fetch_cluster(config_, cluster_fid);
    }
    Result<std::vector<BidModel>> find_bids_by_name(const std::string& name) override {
        return qcli::find_bids_by_name(config_, name);
    }
    Result<std::vector<InstanceModel>> fetch_bid_instances(const std::string& project_fid,
                                                           const std::string& bid_fid) override {
        return qcli::fetch_bid_instances(config_, project_fid, bid_fid);
    }

  private:
    // This is a reference, not a copy, so the configuration must outlive the service; each wrapper
    // below builds the service on its own stack for a single call.
    const ApiConfig& config_;
};

}  // namespace

Result<ProjectModel> select_project(const ApiConfig& config,
                                    const std::optional<std::string>& name) {
    ApiSelectionService service(config);
    // The configuration overloads pair the service with the real prompt chooser. select_project
    // takes no writer because it prints nothing.
    return select_project(service, prompt_chooser(), name);
}

Result<KubernetesClusterModel> select_cluster(const ApiConfig& config,
                                              const std::string& project_fid,
                                              const std::string& text) {
    ApiSelectionService service(config);
    // The overloads that print progress hand `out()` in as the writer.
    return select_cluster(service, prompt_chooser(), out(), project_fid, text);
}

Result<BidModel> find_bid_by_name(const ApiConfig& config, const std::string& bid_name,
                                  std::string_view prompt) {
    ApiSelectionService service(config);
    return find_bid_by_name(service, prompt_chooser(), out(), bid_name, prompt);
}

Result<BidInstances> resolve_bid_instances(const ApiConfig& config, const std::string& bid_name) {
    ApiSelectionService service(config);
    // The service lives only for this call. Nothing it returns refers back to it, because the
    // result holds models returned by value.
    return resolve_bid_instances(service, prompt_chooser(), out(), bid_name);
}

}  // namespace qcli
