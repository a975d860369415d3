#include "core/natural_order.hpp"

#include "core/ascii.hpp"
#include "core/utf8.hpp"

namespace qcli {

namespace {

// A cursor over one side. Bytes that are no valid UTF-8 count as characters of their own,
// ordered after every code point, so the order stays total on any input.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }
    std::size_t pos() const { return pos_; }
    std::string_view text() const { return text_; }

    char32_t current(std::size_t* length) const {
        Utf8Char c = decode_utf8(text_, pos_);
        *length = c.length;
        return c.valid ? c.code_point : 0x110000 + c.code_point;
    }

    void skip_white_space() {
        while (!at_end()) {
            std::size_t length;
            if (!is_white_space(current(&length))) {
                return;
            }
            pos_ += length;
        }
    }

    bool at_digit() const { return !at_end() && is_ascii_digit(text_[pos_]); }

    void advance(std::size_t n) { pos_ += n; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Compares the digit runs at both cursors and moves both past them when they are equal.
std::weak_ordering compare_runs(Cursor& a, Cursor& b) {
    std::string_view at = a.text();
    std::string_view bt = b.text();
    std::size_t i = a.pos();
    std::size_t j = b.pos();
    auto digit_at = [](std::string_view t, std::size_t k) {
        return k < t.size() && is_ascii_digit(t[k]);
    };

    // With a leading zero on either side the first differing digit decides at once;
    // otherwise the longer run wins and only runs of equal length fall back on it.
    const bool leading_zero = at[i] == '0' || bt[j] == '0';
    std::weak_ordering first_difference = std::weak_ordering::equivalent;
    while (true) {
        bool da = digit_at(at, i);
        bool db = digit_at(bt, j);
        if (!da && !db) {
            break;
        }
        if (!da) {
            return std::weak_ordering::less;
        }
        if (!db) {
            return std::weak_ordering::greater;
        }
        if (first_difference == 0 && at[i] != bt[j]) {
            first_difference =
                at[i] < bt[j] ? std::weak_ordering::less : std::weak_ordering::greater;
            if (leading_zero) {
                return first_difference;
            }
        }
        ++i;
        ++j;
    }
    if (first_difference != 0) {
        return first_difference;
    }
    a.advance(i - a.pos());
    b.advance(j - b.pos());
    return std::weak_ordering::equivalent;
}

}  // namespace

std::weak_ordering natural_cmp(std::string_view left, std::string_view right) {
    Cursor a(left);
    Cursor b(right);
    while (true) {
        a.skip_white_space();
        b.skip_white_space();
        if (a.at_end() || b.at_end()) {
            if (a.at_end() && b.at_end()) {
                return std::weak_ordering::equivalent;
            }
            return a.at_end() ? std::weak_ordering::less : std::weak_ordering::greater;
        }
        if (a.at_digit() && b.at_digit()) {
            std::weak_ordering runs = compare_runs(a, b);
            if (runs != 0) {
                return runs;
            }
            continue;
        }
        std::size_t la;
        std::size_t lb;
        char32_t ca = a.current(&la);
        char32_t cb = b.current(&lb);
        if (ca != cb) {
            return ca < cb ? std::weak_ordering::less : std::weak_ordering::greater;
        }
        a.advance(la);
        b.advance(lb);
    }
}

}  // namespace qcli
