/*
 * Builds the listing tables from row records through one template. Each record type has a headers
 * overload, chosen by a null pointer of that type, and a cells overload that returns the record's
 * fields in the same order. build_table adds the header row and then one row per record. Each
 * public builder only instantiates it for its own record type.
 */
#include "commands/shared/table_rows.hpp"

namespace qcli {

namespace {

// Each record knows its headers and its cells; one table operation serves them all.
std::vector<std::string> headers(const NodeRow*) {
    // The pointer argument is never read; it only selects this overload.
    return {"#", "Name", "Status", "SSH", "Private IP"};
}
std::vector<std::string> cells(const NodeRow& r) {
    // The index is written as decimal text, so 3 becomes "3".
    return {std::to_string(r.index), r.name, r.status, r.ssh, r.private_ip};
}

std::vector<std::string> headers(const ClusterRow*) {
    return {"Name", "Project", "Region", "Status", "Active", "Age"};
}
std::vector<std::string> cells(const ClusterRow& r) {
    return {r.name, r.project, r.region, r.status, r.active, r.age};
}

std::vector<std::string> headers(const BidRow*) {
    return {"Name", "Instance Type", "Region", "Status", "Instances", "Created By", "Age"};
}
std::vector<std::string> cells(const BidRow& r) {
    return {r.name, r.instance_type, r.region, r.status, r.instances, r.created_by, r.age};
}

std::vector<std::string> headers(const InstanceTypeRow*) {
    return {"Name", "FID", "GPUs", "Region", "Capacity", "Spot Price", "Win Price"};
}
std::vector<std::string> cells(const InstanceTypeRow& r) {
    return {r.name, r.fid, r.gpus, r.region, r.capacity, r.spot_price, r.win_price};
}

std::vector<std::string> headers(const InstanceTypeWideRow*) {
    // These ten headers match the ten fields of InstanceTypeWideRow, in the same order.
    return {"Name", "FID",    "GPU Type", "GPU Count",  "GPU Mem",
            "RAM",  "Region", "Capacity", "Spot Price", "Win Price"};
}
std::vector<std::string> cells(const InstanceTypeWideRow& r) {
    return {r.name, r.fid,    r.gpu_type, r.gpu_count,  r.gpu_memory,
            r.ram,  r.region, r.capacity, r.spot_price, r.win_price};
}

template <typename Row>
Table build_table(const std::vector<Row>& rows) {
    Table table;
    // A null pointer cast to the row type picks the matching headers overload without needing a
    // record, so an empty list still gets its header row.
    table.add_row(headers(static_cast<const Row*>(nullptr)));
    for (const Row& row : rows) {
        table.add_row(cells(row));
    }
    return table;
}

}  // namespace

Table build_node_table(const std::vector<NodeRow>& rows) {
    return build_table(rows);
}
Table build_cluster_table(const std::vector<ClusterRow>& rows) {
    return build_table(rows);
}
Table build_bid_table(const std::vector<BidRow>& rows) {
    return build_table(rows);
}
Table build_instance_type_table(const std::vector<InstanceTypeRow>& rows) {
    return build_table(rows);
}
Table build_instance_type_wide_table(const std::vector<InstanceTypeWideRow>& rows) {
    return build_table(rows);
}

}  // namespace qcli
