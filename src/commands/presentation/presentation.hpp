// Everything the listings share: row records and their tables, node rows, ages, status
// colours and list orders.
#pragma once

#include "commands/presentation/age.hpp"
#include "commands/presentation/bid_status_text.hpp"
#include "commands/presentation/bids.hpp"
#include "commands/presentation/instances.hpp"
#include "commands/presentation/list_orders.hpp"
#include "commands/presentation/node_row.hpp"
#include "commands/presentation/table_rows.hpp"
