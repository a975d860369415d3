/*
 * Declares each REST call the commands use as a deferred Fetch, and outside the later namespace a
 * blocking form that runs it at once. single wraps one request builder and response reader into a
 * SingleFetchTask. paged wraps a cursor-driven request into a PagedFetchTask whose value is one
 * vector of the pages' data items. map_fetch reshapes a finished value. Each fetch carries a label
 * naming its method, path and set query filters.
 */
#include "api/fetch.hpp"

#include <fmt/format.h>

#include "api/fetch_tasks.hpp"
#include "rest/apis/instance_types_api.hpp"
#include "rest/apis/instances_api.hpp"
#include "rest/apis/kubernetes_clusters_api.hpp"
#include "rest/apis/profile_api.hpp"
#include "rest/apis/projects_api.hpp"
#include "rest/apis/spot_api.hpp"
#include "rest/apis/ssh_keys_api.hpp"

namespace qcli {

namespace {

// The default shape for single when the value is the model itself; it moves the read model out
// unchanged.
template <typename T>
T identity(T&& value) {
    return std::move(value);
}

// Value defaults to Model, so most calls name one type; a call that reshapes, as
// fetch_instance_types does, names both and passes a shape.
template <typename Model, typename Value = Model>
Fetch<Value> single(std::string label, typename SingleFetchTask<Model, Value>::Build build,
                    typename SingleFetchTask<Model, Value>::Read read,
                    typename SingleFetchTask<Model, Value>::Shape shape = identity<Model>) {
    return Fetch<Value>(std::make_unique<SingleFetchTask<Model, Value>>(
        std::move(label), std::move(build), std::move(read), std::move(shape)));
}

// Item is the element type of the page's data member, so GetBidsResponse gives a Fetch of a
// BidModel vector; first_page_only stops the task after one page.
template <typename Page>
auto paged(std::string label, typename PagedFetchTask<Page>::Build build,
           typename PagedFetchTask<Page>::Read read, bool first_page_only = false) {
    using Item = typename decltype(Page::data)::value_type;
    return Fetch<std::vector<Item>>(std::make_unique<PagedFetchTask<Page>>(
        std::move(label), std::move(build), std::move(read), first_page_only));
}

// Turns an optional view into an owned optional string, so the request lambda that captures it
// holds its own copy for every later request; nullopt stays nullopt.
std::optional<std::string> opt(std::optional<std::string_view> text) {
    if (!text) {
        return std::nullopt;
    }
    return std::string(*text);
}

}  // namespace

// Keys each type by its fid, which is copied before the type is moved into the map. With duplicate
// fids the later record replaces the earlier one, since insert_or_assign overwrites.
InstanceTypeMap collect_instance_type_map(std::vector<InstanceTypeModel> types) {
    InstanceTypeMap map;
    map.reserve(types.size());
    for (auto& type : types) {
        std::string fid = type.fid;
        map.insert_or_assign(std::move(fid), std::move(type));
    }
    return map;
}

namespace {

// Pairs every instance with the project it was requested for, copying the project text once per
// instance; an empty list gives an empty list.
std::vector<InstancePair> tag_instances_with_project(std::vector<InstanceModel> instances,
                                                     std::string_view project) {
    std::vector<InstancePair> pairs;
    pairs.reserve(instances.size());
    for (auto& instance : instances) {
        pairs.emplace_back(std::move(instance), std::string(project));
    }
    return pairs;
}

}  // namespace

namespace later {

// Nothing in this namespace sends a request: each function only builds a Fetch, to be run alone
// with run_fetch or alongside others through fetch_concurrently.
Fetch<std::vector<ProjectModel>> fetch_projects() {
    return single<std::vector<ProjectModel>>("GET /v2/projects",
                                             get_projects_v2_projects_get_request,
                                             mapped(get_projects_v2_projects_get_response));
}

// The project is copied into the lambda, because the view passed in may not outlive the Fetch that
// runs later.
Fetch<std::vector<NewSshKeyModel>> fetch_ssh_keys(std::string_view project) {
    return single<std::vector<NewSshKeyModel>>(
        fmt::format("GET /v2/ssh-keys?project={}", project),
        [project = std::string(project)](const ApiConfig& config) {
            return get_ssh_keys_v2_ssh_keys_get_request(config, project);
        },
        mapped(get_ssh_keys_v2_ssh_keys_get_response));
}

Fetch<std::vector<TeammateResponse>> fetch_teammates() {
    return single<std::vector<TeammateResponse>>(
        "GET /v2/me/teammates", get_my_teammates_v2_me_teammates_get_request,
        mapped(get_my_teammates_v2_me_teammates_get_response));
}

// The list read from the service becomes the fid-keyed map only once the fetch is complete.
Fetch<InstanceTypeMap> fetch_instance_types() {
    return single<std::vector<InstanceTypeModel>, InstanceTypeMap>(
        "GET /v2/instance-types", get_instance_types_v2_instance_types_get_request,
        mapped(get_instance_types_v2_instance_types_get_response),
        [](std::vector<InstanceTypeModel>&& types) {
            return collect_instance_type_map(std::move(types));
        });
}

Fetch<std::vector<AuctionModel>> fetch_availability() {
    return single<std::vector<AuctionModel>>(
        "GET /v2/spot/availability", get_auctions_v2_spot_availability_get_request,
        mapped(get_auctions_v2_spot_availability_get_response));
}

// Pages through the project's instances; the finished list is then tagged with the project through
// map_fetch, so each InstancePair carries it.
Fetch<std::vector<InstancePair>> fetch_instances(std::string_view project) {
    auto pages = paged<GetInstancesResponse>(
        fmt::format("GET /v2/instances?project={}", project),
        [project = std::string(project)](const ApiConfig& config,
                                         const std::optional<JsonValue>& cursor) {
            // Every filter except the project stays unset; the cursor is the one the paging task
            // passes in for the page it wants.
            return get_instances_v2_instances_get_request(
                config, cursor, std::nullopt, std::nullopt, project, std::nullopt, std::nullopt,
                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        },
        mapped(get_instances_v2_instances_get_response));
    return map_fetch(std::move(pages),
                     [project = std::string(project)](std::vector<InstanceModel>&& instances) {
                         return tag_instances_with_project(std::move(instances), project);
                     });
}

Fetch<std::vector<InstanceModel>> fetch_bid_instances(std::string_view project,
                                                      std::string_view bid_fid) {
    // The bid fid goes in as a one-element list for the bid fid filter, built once in the capture
    // and reused for every page.
    return paged<GetInstancesResponse>(
        fmt::format("GET /v2/instances?project={}&bid_fid_in={}", project, bid_fid),
        [project = std::string(project), bid_fids = std::vector<std::string>{std::string(bid_fid)}](
            const ApiConfig& config, const std::optional<JsonValue>& cursor) {
            return get_instances_v2_instances_get_request(
                config, cursor, std::nullopt, std::nullopt, project, std::nullopt, std::nullopt,
                std::nullopt, std::nullopt, bid_fids, std::nullopt, std::nullopt);
        },
        mapped(get_instances_v2_instances_get_response));
}

// Only the name filter is set, and every page is read, so the result can hold several bids with
// that name or none.
Fetch<std::vector<BidModel>> find_bids_by_name(std::string_view name) {
    return paged<GetBidsResponse>(
        fmt::format("GET /v2/spot/bids?name={}", name),
        [name = std::string(name)](const ApiConfig& config,
                                   const std::optional<JsonValue>& cursor) {
            return get_bids_v2_spot_bids_get_request(config, cursor, std::nullopt, std::nullopt,
                                                     std::nullopt, std::nullopt, std::nullopt,
                                                     std::nullopt, name, std::nullopt);
        },
        mapped(get_bids_v2_spot_bids_get_response));
}

Fetch<std::vector<BidModel>> fetch_all_bids(std::optional<std::int32_t> limit,
                                            std::optional<std::string_view> project,
                                            std::optional<std::string_view> status) {
    // The label lists only the filters that are set: project p with status s gives "GET
    // /v2/spot/bids?project=p&status=s", and with neither the label is the bare path. The limit is
    // never part of the label.
    std::string label = "GET /v2/spot/bids";
    if (project && status) {
        label += fmt::format("?project={}&status={}", *project, *status);
    } else if (project) {
        label += fmt::format("?project={}", *project);
    } else if (status) {
        label += fmt::format("?status={}", *status);
    }
    // A limit is sent with each request and also makes the fetch stop after its first page, so
    // with a limit of 10 only the first page's records come back, never later pages.
    return paged<GetBidsResponse>(
        std::move(label),
        [limit, project = opt(project), status = opt(status)](
            const ApiConfig& config, const std::optional<JsonValue>& cursor) {
            return get_bids_v2_spot_bids_get_request(config, cursor, std::nullopt, std::nullopt,
                                                     project, std::nullopt, std::nullopt, status,
                                                     std::nullopt, limit);
        },
        mapped(get_bids_v2_spot_bids_get_response), limit.has_value());
}

Fetch<BidModel> fetch_bid(std::string_view bid_fid) {
    return single<BidModel>(
        fmt::format("GET /v2/spot/bids/{}", bid_fid),
        [bid_fid = std::string(bid_fid)](const ApiConfig& config) {
            return get_bid_v2_spot_bids_bid_fid_get_request(config, bid_fid);
        },
        mapped(get_bid_v2_spot_bids_bid_fid_get_response));
}

// The request is captured by value, so the caller's request may go away before the Fetch runs.
Fetch<BidModel> create_bid(const CreateBidRequest& request) {
    return single<BidModel>(
        "POST /v2/spot/bids",
        [request](const ApiConfig& config) {
            return create_bid_v2_spot_bids_post_request(config, request);
        },
        mapped(create_bid_v2_spot_bids_post_response));
}

// The response carries no value; std::monostate stands for its success.
Fetch<std::monostate> cancel_bid(std::string_view bid_fid) {
    return single<std::monostate>(
        fmt::format("DELETE /v2/spot/bids/{}", bid_fid),
        [bid_fid = std::string(bid_fid)](const ApiConfig& config) {
            return cancel_bid_v2_spot_bids_bid_fid_delete_request(config, bid_fid);
        },
        mapped(cancel_bid_v2_spot_bids_bid_fid_delete_response));
}

Fetch<std::vector<KubernetesClusterModel>> fetch_clusters(std::string_view project) {
    return single<std::vector<KubernetesClusterModel>>(
        fmt::format("GET /v2/kubernetes/clusters?project={}", project),
        [project = std::string(project)](const ApiConfig& config) {
            return get_kubernetes_clusters_v2_kubernetes_clusters_get_request(config, project);
        },
        mapped(get_kubernetes_clusters_v2_kubernetes_clusters_get_response));
}

Fetch<KubernetesClusterModel> fetch_cluster(std::string_view cluster_fid) {
    return single<KubernetesClusterModel>(
        fmt::format("GET /v2/kubernetes/clusters/{}", cluster_fid),
        [cluster_fid = std::string(cluster_fid)](const ApiConfig& config) {
            return get_kubernetes_cluster_v2_kubernetes_clusters_cluster_fid_get_request(
                config, cluster_fid);
        },
        mapped(get_kubernetes_cluster_v2_kubernetes_clusters_cluster_fid_get_response));
}

}  // namespace later

// Each blocking form runs its deferred form at once through run_fetch, whose value() keeps the
// budget charge of the records for the rest of the command.
Result<std::vector<ProjectModel>> fetch_projects(const ApiConfig& config) {
    return run_fetch(config, later::fetch_projects());
}

Result<std::vector<NewSshKeyModel>> fetch_ssh_keys(const ApiConfig& config,
                                                   std::string_view project) {
    return run_fetch(config, later::fetch_ssh_keys(project));
}

Result<std::vector<TeammateResponse>> fetch_teammates(const ApiConfig& config) {
    return run_fetch(config, later::fetch_teammates());
}

Result<InstanceTypeMap> fetch_instance_types(const ApiConfig& config) {
    return run_fetch(config, later::fetch_instance_types());
}

Result<std::vector<AuctionModel>> fetch_availability(const ApiConfig& config) {
    return run_fetch(config, later::fetch_availability());
}

// The two independent requests are driven side by side on one client; the first failure ends both,
// and the tuple comes back in argument order.
Result<TypesAndAvailability> fetch_types_and_availability(const ApiConfig& config) {
    auto both = QCLI_TRY(
        fetch_concurrently(config, later::fetch_instance_types(), later::fetch_availability()));
    return TypesAndAvailability(std::move(std::get<0>(both)), std::move(std::get<1>(both)));
}

Result<std::vector<InstancePair>> fetch_instances(const ApiConfig& config,
                                                  std::string_view project) {
    return run_fetch(config, later::fetch_instances(project));
}

Result<std::vector<InstanceModel>> fetch_bid_instances(const ApiConfig& config,
                                                       std::string_view project,
                                                       std::string_view bid_fid) {
    return run_fetch(config, later::fetch_bid_instances(project, bid_fid));
}

Result<std::vector<BidModel>> find_bids_by_name(const ApiConfig& config, std::string_view name) {
    return run_fetch(config, later::find_bids_by_name(name));
}

Result<std::vector<BidModel>> fetch_all_bids(const ApiConfig& config,
                                             std::optional<std::int32_t> limit,
                                             std::optional<std::string_view> project,
                                             std::optional<std::string_view> status) {
    return run_fetch(config, later::fetch_all_bids(limit, project, status));
}

Result<BidModel> fetch_bid(const ApiConfig& config, std::string_view bid_fid) {
    return run_fetch(config, later::fetch_bid(bid_fid));
}

Result<BidModel> create_bid(const ApiConfig& config, const CreateBidRequest& request) {
    return run_fetch(config, later::create_bid(request));
}

Status cancel_bid(const ApiConfig& config, std::string_view bid_fid) {
    // The monostate value is dropped; only success or the error is passed on.
    QCLI_TRY(run_fetch(config, later::cancel_bid(bid_fid)));
    return ok();
}

Result<std::vector<KubernetesClusterModel>> fetch_clusters(const ApiConfig& config,
                                                           std::string_view project) {
    return run_fetch(config, later::fetch_clusters(project));
}

Result<KubernetesClusterModel> fetch_cluster(const ApiConfig& config,
                                             std::string_view cluster_fid) {
    return run_fetch(config, later::fetch_cluster(cluster_fid));
}

}  // namespace qcli
