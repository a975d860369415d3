/*
 * Writes YAML values through libyaml's emitter by building one event per step and handing it to
 * emit(). The stream and document starts are emitted lazily by the first collection_start, so a
 * document must open with a mapping or a sequence before any scalar; finish() then closes the
 * document and the stream and flushes. Output goes through the static write_output into the Sink,
 * which enforces the byte bound and records why an append failed. Once a failure is recorded, each
 * later emit fails, and emitter_failure turns that recorded reason, or else libyaml's problem
 * text, into the error returned.
 */
#include "core/yaml_writer.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <cmath>
#include <new>

namespace qcli {

namespace {

yaml_char_t* yaml_text(const std::string& text) {
    // The cast only adapts a NUL-terminated std::string to the unsigned char pointer type that
    // libyaml's event initialisers take.
    return reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.c_str()));
}

// The shortest text that reads back as the same double, always in a floating-point form.
std::string float_text(double value) {
    if (std::isnan(value)) {
        return ".nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-.inf" : ".inf";
    }
    // fmt's default form is the shortest text that reads back as the same double; 1.0 prints as
    // "1", which would read back as an integer, so ".0" makes it "1.0", while "1e+20" already
    // reads back as a float.
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace

// Nothing may be thrown through libyaml's C frames: a failure to append is kept for the writer
// to report (without allocating: memory may be what ran out), and every later write fails too.
int YamlWriter::write_output(void* data, unsigned char* buffer, std::size_t size) noexcept {
    auto& sink = *static_cast<Sink*>(data);
    if (sink.failure != nullptr) {
        return 0;
    }
    // Comparing against the room left avoids overflowing text.size() + size; the subtraction
    // cannot wrap, since text never grows past max_bytes.
    if (size > sink.max_bytes - sink.text.size()) {
        sink.over_bound = true;
        sink.failure = "over its bound";
        return 0;
    }
    try {
        sink.text.append(reinterpret_cast<const char*>(buffer), size);
        return 1;
    } catch (const std::bad_alloc&) {
        sink.failure = "out of memory";
    } catch (...) {
        sink.failure = "the text is too long";
    }
    return 0;
}

YamlWriter::YamlWriter(std::size_t max_bytes) : emitter_(std::make_unique<yaml_emitter_t>()) {
    output_.max_bytes = max_bytes;
    yaml_emitter_initialize(emitter_.get());
    yaml_emitter_set_output(emitter_.get(), write_output, &output_);
    // With unicode on, non-ASCII characters are written as they are rather than escaped; indent 2
    // sets the block indentation.
    yaml_emitter_set_unicode(emitter_.get(), 1);
    yaml_emitter_set_indent(emitter_.get(), 2);
    // Certificates and tokens stay on one line each.
    yaml_emitter_set_width(emitter_.get(), -1);
}

YamlWriter::~YamlWriter() {
    // libyaml's buffers are released here, and the unique_ptr then frees the emitter struct
    // itself.
    yaml_emitter_delete(emitter_.get());
}

Status YamlWriter::emit(void* event) {
    auto* yaml_event = static_cast<yaml_event_t*>(event);
    if (output_.failure != nullptr) {
        yaml_event_delete(yaml_event);  // libyaml takes ownership only of events it accepts
        return emitter_failure();
    }
    if (!yaml_emitter_emit(emitter_.get(), yaml_event)) {
        return emitter_failure();
    }
    return ok();
}

std::unexpected<Error> YamlWriter::emitter_failure() const {
    // The Sink's reason is preferred over the emitter's problem text, because libyaml only sees
    // that its write handler returned 0.
    if (output_.over_bound) {
        return fail(fmt::format("cannot write YAML: the text passes {} bytes", output_.max_bytes));
    }
    if (output_.failure != nullptr) {
        return fail(std::string("cannot write YAML: ") + output_.failure);
    }
    const char* problem = emitter_->problem;
    return fail(problem != nullptr ? problem : "cannot write YAML");
}

Status YamlWriter::collection_start(bool mapping, std::string_view tag) {
    // The first collection also opens the stream and an implicit document, so no "---" line is
    // written.
    if (!started_) {
        yaml_event_t event;
        yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
        QCLI_TRY_STATUS(emit(&event));
        yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
        QCLI_TRY_STATUS(emit(&event));
        started_ = true;
    }
    std::string tag_text(tag);
    yaml_char_t* tag_pointer = tag.empty() ? nullptr : yaml_text(tag_text);
    // Without a tag the collection is implicit; with one, implicit 0 makes libyaml write the tag.
    int implicit = tag.empty() ? 1 : 0;
    yaml_event_t event;
    int made = mapping ? yaml_mapping_start_event_initialize(&event, nullptr, tag_pointer, implicit,
                                                             YAML_BLOCK_MAPPING_STYLE)
                       : yaml_sequence_start_event_initialize(&event, nullptr, tag_pointer,
                                                              implicit, YAML_BLOCK_SEQUENCE_STYLE);
    // A zero return means libyaml could not build the event, so nothing reaches emit().
    if (!made) {
        return fail("cannot write a YAML tag");
    }
    return emit(&event);
}

Status YamlWriter::begin_mapping() {
    return collection_start(true, {});
}

Status YamlWriter::begin_sequence() {
    return collection_start(false, {});
}

Status YamlWriter::end_mapping() {
    yaml_event_t event;
    yaml_mapping_end_event_initialize(&event);
    return emit(&event);
}

Status YamlWriter::end_sequence() {
    yaml_event_t event;
    yaml_sequence_end_event_initialize(&event);
    return emit(&event);
}

Status YamlWriter::scalar(std::string_view text, std::string_view tag, bool plain) {
    // Only collection_start emits the stream and document starts, so a scalar before any
    // collection is refused.
    if (!started_) {
        return fail("a YAML document written here starts with a mapping or a sequence");
    }
    std::string value(text);
    std::string tag_text(tag);
    yaml_char_t* tag_pointer = tag.empty() ? nullptr : yaml_text(tag_text);
    // With no tag, the flag that matches the chosen style marks the scalar implicit; with a tag
    // both are 0 so the tag is written. text("yes") thus comes out as "yes" in double quotes and
    // reads back as text, not true.
    int plain_implicit = tag.empty() && plain ? 1 : 0;
    int quoted_implicit = tag.empty() && !plain ? 1 : 0;
    yaml_event_t event;
    if (!yaml_scalar_event_initialize(
            &event, nullptr, tag_pointer, yaml_text(value), static_cast<int>(value.size()),
            plain_implicit, quoted_implicit,
            plain ? YAML_PLAIN_SCALAR_STYLE : YAML_DOUBLE_QUOTED_SCALAR_STYLE)) {
        return fail("cannot write a text that is not valid UTF-8");
    }
    return emit(&event);
}

Status YamlWriter::sequence(const YamlValue::Sequence& items, std::string_view tag) {
    QCLI_TRY_STATUS(collection_start(false, tag));
    for (const auto& item : items) {
        QCLI_TRY_STATUS(value(item));
    }
    return end_sequence();
}

Status YamlWriter::mapping(const YamlValue::Mapping& entries, std::string_view tag) {
    QCLI_TRY_STATUS(collection_start(true, tag));
    for (const auto& [key, item] : entries) {
        QCLI_TRY_STATUS(value(key));
        QCLI_TRY_STATUS(value(item));
    }
    return end_mapping();
}

Status YamlWriter::field(std::string_view name) {
    return scalar(name, {}, true);
}

Status YamlWriter::text(std::string_view value) {
    return scalar(value, {}, false);
}

Status YamlWriter::value(const YamlValue& value) {
    switch (value.kind()) {
        case YamlValue::Kind::Null:
            // Plain "null", "true", "false", integers and float_text all resolve back through
            // resolve_plain_scalar to the same kind and value.
            return scalar("null", {}, true);
        case YamlValue::Kind::Bool:
            return scalar(value.as_bool() ? "true" : "false", {}, true);
        case YamlValue::Kind::Integer:
            return scalar(value.integer_text(), {}, true);
        case YamlValue::Kind::Float:
            return scalar(float_text(value.as_float()), {}, true);
        case YamlValue::Kind::Text:
            return text(value.as_text());
        case YamlValue::Kind::Sequence:
            return sequence(value.as_sequence(), {});
        case YamlValue::Kind::Mapping:
            return mapping(value.as_mapping(), {});
        case YamlValue::Kind::Tagged: {
            const YamlTagged& tagged = value.as_tagged();
            const YamlValue& inner = *tagged.value;
            // A tag is written only on text, which is double-quoted, or on a collection; other
            // tagged kinds are refused.
            switch (inner.kind()) {
                case YamlValue::Kind::Sequence:
                    return sequence(inner.as_sequence(), tagged.tag);
                case YamlValue::Kind::Mapping:
                    return mapping(inner.as_mapping(), tagged.tag);
                case YamlValue::Kind::Text:
                    return scalar(inner.as_text(), tagged.tag, false);
                default:
                    return fail("a tag can only be written on a text, a sequence or a mapping");
            }
        }
    }
    return ok();
}

Result<std::string> YamlWriter::finish() {
    yaml_event_t event;
    // Implicit end: no "..." line is written after the document.
    yaml_document_end_event_initialize(&event, 1);
    QCLI_TRY_STATUS(emit(&event));
    yaml_stream_end_event_initialize(&event);
    QCLI_TRY_STATUS(emit(&event));
    // The sink is checked after the flush as well, since the flushed text passes through
    // write_output and may fail there.
    if (!yaml_emitter_flush(emitter_.get()) || output_.failure != nullptr) {
        return emitter_failure();
    }
    return std::move(output_.text);
}

}  // namespace qcli
