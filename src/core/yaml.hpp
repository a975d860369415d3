// The YAML module, on libyaml's event API: a generic value, a reader that keeps what a typed
// reader needs (scalar texts as written and whether they were quoted), and an emitter that
// writes every text double-quoted, so that a reader resolving plain scalars the YAML 1.1 way
// (`yes`, `on`, `0x1F`, `1e3` and `~` are no texts there) reads back exactly what was written.
#pragma once

#include "core/yaml_reader.hpp"
#include "core/yaml_value.hpp"
#include "core/yaml_writer.hpp"
