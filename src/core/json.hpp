// The JSON module: one reader, one value type and one writer for the whole program.
#pragma once

#include "core/json_error.hpp"
#include "core/json_number.hpp"
#include "core/json_reader.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
