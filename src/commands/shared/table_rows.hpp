// The row records of the listings, one field per column in column order, and the tables built
// from them: the header row first, then one row per record in list order. The caller styles
// the table once with apply_rounded_style and renders it.
//
// Cells that hold texts from the service must have been passed through sanitize_service_text
// (ui/text_width.hpp): the renderer keeps colour sequences, and only ours may reach it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/table.hpp"

namespace qcli {

struct NodeRow {
    std::uint64_t index = 0;
    std::string name;
    std::string status;
    std::string ssh;
    std::string private_ip;
};

struct ClusterRow {
    std::string name;
    std::string project;
    std::string region;
    std::string status;
    std::string active;
    std::string age;
};

struct BidRow {
    std::string name;
    std::string instance_type;
    std::string region;
    std::string status;
    std::string instances;
    std::string created_by;
    std::string age;
};

struct InstanceTypeRow {
    std::string name;
    std::string fid;
    std::string gpus;
    std::string region;
    std::string capacity;
    std::string spot_price;
    std::string win_price;
};

struct InstanceTypeWideRow {
    std::string name;
    std::string fid;
    std::string gpu_type;
    std::string gpu_count;
    std::string gpu_memory;
    std::string ram;
    std::string region;
    std::string capacity;
    std::string spot_price;
    std::string win_price;
};

Table build_node_table(const std::vector<NodeRow>& rows);
Table build_cluster_table(const std::vector<ClusterRow>& rows);
Table build_bid_table(const std::vector<BidRow>& rows);
Table build_instance_type_table(const std::vector<InstanceTypeRow>& rows);
Table build_instance_type_wide_table(const std::vector<InstanceTypeWideRow>& rows);

}  // namespace qcli
