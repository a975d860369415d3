// The failure of reading a response body; the JSON module defines it, the REST client
// carries it in ApiError.
#pragma once

#include "core/json_error.hpp"
