// A pull reader over the bytes of one JSON document. It hands out one token at a time so
// that typed readers (records, lists, enumerations) consume exactly what they expect and
// report failures with the message and position the service's callers see. A failure is
// recorded in the reader and every method then returns false; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/byte_budget.hpp"
#include "core/json_error.hpp"
#include "core/json_number.hpp"
#include "core/json_value.hpp"

namespace qcli {

class JsonReader {
  public:
    // Nesting budget: a reading may hold at most this many arrays and objects open,
    // minus one (the reader refuses to enter when one is left).
    static constexpr int kNestingBudget = 128;
    static constexpr int kEnd = -1;

    explicit JsonReader(std::string_view text) : text_(text) {}
    // What the values read take is charged to `memory` (see charge()).
    JsonReader(std::string_view text, BudgetCharge* memory) : text_(text), memory_(memory) {}

    // --- position and failure --------------------------------------------------------
    std::size_t offset() const { return pos_; }
    std::string_view text() const { return text_; }
    bool failed() const { return failed_; }
    const JsonError& error() const { return error_; }
    // Fails at the current position (the bytes consumed so far). Always returns false.
    bool fail(std::string message);
    // Fails counting the byte at the current position as seen (malformed text).
    bool fail_peek(std::string message);

    // --- bytes -----------------------------------------------------------------------
    // Skips white space and returns the next byte without consuming it, or kEnd.
    int peek() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                ++pos_;
            } else {
                return static_cast<unsigned char>(c);
            }
        }
        return kEnd;
    }
    void bump() { ++pos_; }

    // --- scalars (the reader stands on the value's first byte) ------------------------
    // Reads a string and returns its decoded text in `out`: a view into the document
    // when it holds no escape, else a view into `scratch`.
    bool read_string(std::string_view& out, std::string& scratch);
    bool read_string(std::string& out);
    // Reads a number starting with '-' or a digit.
    bool read_number(JsonNumber& out);
    // Reads null, true or false (whichever the first byte starts).
    bool read_literal();

    // --- structure -------------------------------------------------------------------
    // Takes one from the nesting budget before an array or object is entered.
    bool enter();
    void leave() { ++budget_; }
    // After '[' (first == true) or an element: true with `more` when an element follows
    // (the reader stands on it), true without when ']' is next (not consumed).
    bool next_element(bool& first, bool& more);
    // After '{' or a member: the same for keys; the reader then stands on the key's quote.
    bool next_key(bool& first, bool& more);
    // The colon between a key and its value.
    bool read_colon();
    // Closes an array whose elements a reader has taken in full: a further element
    // is "trailing characters".
    bool close_array();
    // Consumes a closing bracket or brace that next_element/next_key saw.
    void close() { ++pos_; }
    // The whole array (object) whose opening byte is next, within the nesting budget:
    // `read_item()` is called standing on each element (each member's key) and takes it in;
    // its false ends the reading.
    template <typename ReadItem>
    bool read_elements(ReadItem read_item) {
        return read_items(&JsonReader::next_element, read_item);
    }
    template <typename ReadItem>
    bool read_members(ReadItem read_item) {
        return read_items(&JsonReader::next_key, read_item);
    }

    // --- memory ----------------------------------------------------------------------
    // Counts `bytes` of memory taken by a value read from this document against the budget
    // it was given, in steps of kChargeStep; the reading fails once the budget is spent.
    // Without a budget, nothing is counted.
    bool charge(std::size_t bytes) {
        if (memory_ == nullptr) {
            return true;
        }
        uncharged_ += bytes;
        return uncharged_ < kChargeStep || charge_now();
    }

    // --- whole values ----------------------------------------------------------------
    // Reads and discards any value without recursion and without touching the budget.
    bool skip_value();
    // Reads any value as a generic value (within the nesting budget).
    bool read_value(JsonValue& out);
    // After the document: only white space may follow. What is left to charge is charged.
    bool finish();

    // "invalid type: {found}, expected {expected}" for the value at the current place:
    // a scalar is consumed first and the position follows it, an array or object is
    // reported before its opening byte, anything else is malformed text.
    bool fail_wrong_type(std::string_view expected);
    // "invalid type: ..." with the found text given.
    bool fail_invalid_type(std::string_view found, std::string_view expected);

  private:
    template <typename ReadItem>
    bool read_items(bool (JsonReader::*next)(bool&, bool&), ReadItem& read_item) {
        if (!enter()) {
            return false;
        }
        ++pos_;
        bool first = true;
        bool more = false;
        for (;;) {
            if (!(this->*next)(first, more)) {
                return false;
            }
            if (!more) {
                break;
            }
            if (!read_item()) {
                return false;
            }
        }
        ++pos_;
        leave();
        return true;
    }
    // Fails with the position just after `offset` bytes.
    bool fail_at(std::size_t offset, std::string message);
    bool next_item(char closing, std::string_view eof_message, std::string_view expected_message,
                   bool& first, bool& more);
    bool scan_number(bool& is_integer);
    bool skip_string();
    bool read_hex4(std::uint32_t& out);
    bool decode_escape(std::string& scratch);
    bool expect_literal(std::string_view rest);
    bool charge_now();

    // Small enough that a reading stops close to the budget, large enough that counting
    // costs nothing next to reading.
    static constexpr std::size_t kChargeStep = 64 * 1024;

    std::string_view text_;
    std::size_t pos_ = 0;
    int budget_ = kNestingBudget;
    bool failed_ = false;
    JsonError error_;
    BudgetCharge* memory_ = nullptr;
    std::size_t uncharged_ = 0;
};

// Reads a whole document as a generic value: white space, one value, white space.
std::expected<JsonValue, JsonError> parse_json_text(std::string_view text);

// The text of what was found, as wrong-type messages name it ("integer `5`", "map", ...).
std::string unexpected_number_text(const JsonNumber& number);

}  // namespace qcli
