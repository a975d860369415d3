/*
 * Binds the twelve JSON keys of a Kubernetes cluster to KubernetesClusterModel members spelled the
 * same, and the macro below builds the header's record functions from this spec. ssh_keys and
 * instances are string lists, status is a ClusterStatus, and kube_host, join_command and
 * deleted_at are the optional members.
 */
#include "rest/models/kubernetes_cluster_model.hpp"

#include "rest/json_record.hpp"

namespace qcli {

template <>
struct RecordSpec<KubernetesClusterModel> {
    static constexpr std::string_view name = "KubernetesClusterModel";
    static constexpr auto fields =
        std::make_tuple(field("fid", &KubernetesClusterModel::fid),
                        field("project", &KubernetesClusterModel::project),
                        field("name", &KubernetesClusterModel::name),
                        field("region", &KubernetesClusterModel::region),
                        field("created_at", &KubernetesClusterModel::created_at),
                        field("kube_host", &KubernetesClusterModel::kube_host),
                        field("ssh_keys", &KubernetesClusterModel::ssh_keys),
                        field("instances", &KubernetesClusterModel::instances),
                        field("join_command", &KubernetesClusterModel::join_command),
                        field("status", &KubernetesClusterModel::status),
                        field("deleted_at", &KubernetesClusterModel::deleted_at),
                        field("k8s_version", &KubernetesClusterModel::k8s_version));
};

QCLI_DEFINE_RECORD_FUNCTIONS(KubernetesClusterModel)

}  // namespace qcli
