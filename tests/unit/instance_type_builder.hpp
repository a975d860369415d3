// An instance type with only what the lookups read: fid, name and GPU count.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "rest/models/instance_type_model.hpp"

namespace qcli {

inline InstanceTypeModel instance_type_model(std::string fid, std::string name, std::int32_t gpus) {
    InstanceTypeModel t;
    t.fid = std::move(fid);
    t.name = std::move(name);
    t.num_gpus = gpus;
    return t;
}

}  // namespace qcli
