// Writing YAML through libyaml's emitter. Every text is double-quoted, so that a reader
// resolving plain scalars the YAML 1.1 way (`yes`, `on`, `0x1F`, `1e3` and `~` are no texts
// there) reads back exactly what was written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/yaml_value.hpp"

struct yaml_emitter_s;

namespace qcli {

// Writes one block-style document into a string.
class YamlWriter {
  public:
    // Past `max_bytes` of text every write fails ("... passes N bytes"): a document
    // nested deep takes its indentation once for every item, many times the bytes it was read
    // from, and the writing stops there rather than holding all of it.
    explicit YamlWriter(std::size_t max_bytes = SIZE_MAX);
    YamlWriter(const YamlWriter&) = delete;
    YamlWriter& operator=(const YamlWriter&) = delete;
    ~YamlWriter();

    Status begin_mapping();
    Status end_mapping();
    Status begin_sequence();
    Status end_sequence();
    // A key that the program itself names, written plain (it must read back as that text).
    Status field(std::string_view name);
    // Any other text, double-quoted.
    Status text(std::string_view value);
    Status value(const YamlValue& value);

    // Ends the document and the stream; the whole text.
    Result<std::string> finish();

  private:
    Status emit(void* event);
    Status scalar(std::string_view text, std::string_view tag, bool plain);
    Status collection_start(bool mapping, std::string_view tag);
    Status sequence(const YamlValue::Sequence& items, std::string_view tag);
    Status mapping(const YamlValue::Mapping& entries, std::string_view tag);

    // Where libyaml's write handler puts the text, and why it could not.
    struct Sink {
        std::string text;
        std::size_t max_bytes = SIZE_MAX;
        bool over_bound = false;
        const char* failure = nullptr;
    };
    // libyaml's write handler: appends to the Sink that `data` points to.
    static int write_output(void* data, unsigned char* buffer, std::size_t size) noexcept;
    std::unexpected<Error> emitter_failure() const;

    std::unique_ptr<yaml_emitter_s> emitter_;
    Sink output_;
    bool started_ = false;
};

}  // namespace qcli
