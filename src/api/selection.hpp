// Turning what the user typed, or nothing, into one project, one cluster, or one bid with its
// instances: by name or fid, and by a single-choice prompt where several candidates remain.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/choice_labels.hpp"
#include "core/error.hpp"
#include "rest/models/bid_model.hpp"
#include "rest/models/instance_model.hpp"
#include "rest/models/kubernetes_cluster_model.hpp"
#include "rest/models/project_model.hpp"
#include "ui/output.hpp"

namespace qcli {

struct ApiConfig;

// What selection needs of the service. The real one runs the fetch functions on a
// configuration; tests hand in a fake.
class SelectionService {
  public:
    virtual ~SelectionService() = default;
    virtual Result<std::vector<ProjectModel>> fetch_projects() = 0;
    virtual Result<std::vector<KubernetesClusterModel>> fetch_clusters(
        const std::string& project_fid) = 0;
    virtual Result<KubernetesClusterModel> fetch_cluster(const std::string& cluster_fid) = 0;
    virtual Result<std::vector<BidModel>> find_bids_by_name(const std::string& name) = 0;
    virtual Result<std::vector<InstanceModel>> fetch_bid_instances(const std::string& project_fid,
                                                                   const std::string& bid_fid) = 0;
};

// Asks for one of `items` and answers its index. The real one is the single-choice prompt,
// starting on the first item.
using Chooser = std::function<Result<std::size_t>(std::string_view prompt,
                                                  const std::vector<std::string>& items)>;
Chooser prompt_chooser();

// A bid found by name with its instances in node order (natural order of their names).
struct BidInstances {
    std::vector<InstanceModel> instances;
    BidModel bid;
    std::string project;
};

// The project named `name` (its name or its fid, byte for byte), or without a name the only
// project or the one chosen in "Select project".
Result<ProjectModel> select_project(const ApiConfig& config,
                                    const std::optional<std::string>& name);

// A text beginning with "clust_" is fetched as a cluster fid; any other is matched against
// the names of the project's clusters, several matches being settled by "Select cluster".
Result<KubernetesClusterModel> select_cluster(const ApiConfig& config,
                                              const std::string& project_fid,
                                              const std::string& text);

// The bid that the service lists under that name, whatever its status, after "Looking for bid
// '{}'..." on standard output; several are listed as "Found {} bids with name '{}':" and settled
// by the single-choice prompt `prompt` over their choice labels, in the service's order.
Result<BidModel> find_bid_by_name(const ApiConfig& config, const std::string& bid_name,
                                  std::string_view prompt);

// The bid of that name (several settled by a prompt) and its instances, with progress lines
// on standard output.
Result<BidInstances> resolve_bid_instances(const ApiConfig& config, const std::string& bid_name);

// The same over a given service, chooser and output.
Result<ProjectModel> select_project(SelectionService& service, const Chooser& choose,
                                    const std::optional<std::string>& name);
Result<KubernetesClusterModel> select_cluster(SelectionService& service, const Chooser& choose,
                                              FdWriter& output, const std::string& project_fid,
                                              const std::string& text);
Result<BidModel> find_bid_by_name(SelectionService& service, const Chooser& choose,
                                  FdWriter& output, const std::string& bid_name,
                                  std::string_view prompt);
Result<BidInstances> resolve_bid_instances(SelectionService& service, const Chooser& choose,
                                           FdWriter& output, const std::string& bid_name);

}  // namespace qcli
