/*
 * Parses RFC 3339 time stamps with a forward-only scanner that consumes its string_view as each
 * field matches, so parse_rfc3339 rejects at the first mismatch. Only after the whole text has
 * been read does it check ranges, fold a leap second into the fraction and subtract the offset to
 * reach UTC. whole_seconds_between compares two instants in nanoseconds held in 128 bits.
 */
#include "core/rfc3339.hpp"

namespace qcli {

namespace {

class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    // Exactly `n` ASCII digits.
    std::optional<int> digits(int n) {
        // The length check comes first, so text_[i] never reads past the end; n is at most 4 here,
        // so value stays below 10000.
        if (text_.size() < static_cast<std::size_t>(n)) {
            return std::nullopt;
        }
        int value = 0;
        for (int i = 0; i < n; ++i) {
            char c = text_[i];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        // Input is consumed only when all n digits matched.
        text_.remove_prefix(n);
        return value;
    }

    bool take(char c) {
        if (!text_.empty() && text_.front() == c) {
            text_.remove_prefix(1);
            return true;
        }
        return false;
    }

    bool take_any(std::string_view set) {
        if (!text_.empty() && set.find(text_.front()) != std::string_view::npos) {
            text_.remove_prefix(1);
            return true;
        }
        return false;
    }

    std::optional<char> peek() const {
        if (text_.empty()) {
            return std::nullopt;
        }
        return text_.front();
    }

    // One or more digits: the first nine are the nanoseconds, the rest is ignored.
    std::optional<std::uint32_t> fraction() {
        std::uint32_t nanos = 0;
        int count = 0;
        while (!text_.empty() && text_.front() >= '0' && text_.front() <= '9') {
            // Digits past the ninth are consumed but dropped, so nanos stays below 1000000000.
            if (count < 9) {
                nanos = nanos * 10 + static_cast<std::uint32_t>(text_.front() - '0');
            }
            ++count;
            text_.remove_prefix(1);
        }
        if (count == 0) {
            return std::nullopt;
        }
        // Scales a short fraction to nanoseconds: ".5" gives count 1 and nanos 5, and eight more
        // multiplications give 500000000.
        for (int i = count; i < 9; ++i) {
            nanos *= 10;
        }
        return nanos;
    }

    bool at_end() const { return text_.empty(); }

  private:
    std::string_view text_;
};

}  // namespace

std::optional<Rfc3339Time> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    Scanner s(text);
    auto year = s.digits(4);
    if (!year || !s.take('-')) {
        return std::nullopt;
    }
    auto month = s.digits(2);
    if (!month || !s.take('-')) {
        return std::nullopt;
    }
    auto day = s.digits(2);
    if (!day || !s.take_any("Tt ")) {
        return std::nullopt;
    }
    auto hour = s.digits(2);
    if (!hour || !s.take(':')) {
        return std::nullopt;
    }
    auto minute = s.digits(2);
    if (!minute || !s.take(':')) {
        return std::nullopt;
    }
    auto second = s.digits(2);
    if (!second) {
        return std::nullopt;
    }
    std::uint32_t nanos = 0;
    if (s.take('.')) {
        auto f = s.fraction();
        if (!f) {
            return std::nullopt;
        }
        nanos = *f;
    }
    int offset_seconds = 0;
    if (!s.take_any("Zz")) {
        auto sign = s.peek();
        if (!sign || (*sign != '+' && *sign != '-')) {
            return std::nullopt;
        }
        // Consumes the sign that peek only looked at.
        s.take(*sign);
        auto oh = s.digits(2);
        if (!oh || !s.take(':')) {
            return std::nullopt;
        }
        auto om = s.digits(2);
        if (!om || *oh > 23 || *om > 59) {
            return std::nullopt;
        }
        // "+02:00" gives 7200 seconds; it is subtracted below, so 10:00+02:00 becomes 08:00 UTC.
        offset_seconds = (*oh * 60 + *om) * 60;
        if (*sign == '-') {
            offset_seconds = -offset_seconds;
        }
    }
    if (!s.at_end()) {
        return std::nullopt;
    }

    year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                        std::chrono::day(static_cast<unsigned>(*day))};
    // date.ok() checks the day against the month's real length, so February 30 fails; second 60 is
    // let through for a leap second.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    int sec = *second;
    // 23:59:60.5 becomes 23:59:59 with nanos 1500000000, keeping the instant one second past :59.
    if (sec == 60) {
        sec = 59;
        nanos += 1'000'000'000;
    }
    sys_seconds t =
        sys_days(date) + hours(*hour) + minutes(*minute) + seconds(sec) - seconds(offset_seconds);
    return Rfc3339Time{t, nanos};
}

std::int64_t whole_seconds_between(const Rfc3339Time& then,
                                   std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    auto now_ns = duration_cast<nanoseconds>(now.time_since_epoch()).count();
    // Seconds times 10^9 can pass the int64 range for distant years (year 9999 is about 2.5e20
    // ns), so the sum is made in 128 bits.
    __int128 now_total = static_cast<__int128>(now_ns);
    __int128 then_total =
        static_cast<__int128>(then.seconds.time_since_epoch().count()) * 1'000'000'000 + then.nanos;
    // Division truncates towards zero: a difference of -1.5 seconds gives -1, and 1.5 gives 1.
    __int128 diff = (now_total - then_total) / 1'000'000'000;  // truncates towards zero
    return static_cast<std::int64_t>(diff);
}

}  // namespace qcli
