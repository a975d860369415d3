/*
 * Reads one key press from a terminal file descriptor and classifies it as a Key. read_key blocks
 * for the first byte and maps single control bytes directly. It hands an escape byte to
 * read_escape and a UTF-8 lead byte to read_utf8_rest, and these wait at most 50 ms for each
 * further byte. A sequence that stops short or matches nothing yields KeyKind::Other.
 */
#include "ui/keys.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "core/utf8.hpp"

namespace qcli {

namespace {

// How long the rest of a sequence may take to arrive after its first byte.
constexpr int kSequenceWaitMs = 50;

// One byte; nullopt when `timeout_ms` (not negative) passed first. A negative timeout waits
// for ever.
Result<std::optional<unsigned char>> read_byte(int fd, int timeout_ms) {
    // Retries after a signal interrupts poll or read, so EINTR never reaches the caller.
    while (true) {
        if (timeout_ms >= 0) {
            pollfd p{fd, POLLIN, 0};
            int n = ::poll(&p, 1, timeout_ms);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return fail("Failed to read from the terminal: " + os_error_text(errno));
            }
            if (n == 0) {
                return std::optional<unsigned char>();
            }
        }
        unsigned char byte;
        ssize_t n = ::read(fd, &byte, 1);
        if (n == 1) {
            return std::optional<unsigned char>(byte);
        }
        // read returning 0 means end of file, which is reported as an error rather than as a key.
        if (n == 0) {
            return fail("The terminal was closed");
        }
        if (errno == EINTR) {
            continue;
        }
        return fail("Failed to read from the terminal: " + os_error_text(errno));
    }
}

Result<Key> read_escape(int fd) {
    auto next = QCLI_TRY(read_byte(fd, kSequenceWaitMs));
    // No byte within the wait means Escape was pressed on its own.
    if (!next) {
        return Key{KeyKind::Other};
    }
    // Only sequences introduced by [ or O are parsed; any other second byte is consumed and yields
    // Other.
    if (*next != '[' && *next != 'O') {
        return Key{KeyKind::Other};
    }
    // Parameters up to the final byte, e.g. "5~" or "1;5A".
    std::string params;
    while (true) {
        auto b = QCLI_TRY(read_byte(fd, kSequenceWaitMs));
        if (!b) {
            return Key{KeyKind::Other};
        }
        // A byte from 0x40 to 0x7E ends the sequence: ESC [ 5 ~ gives PageUp, and ESC [ 1 ; 5 A
        // gives Up, because final letters ignore the parameters.
        if (*b >= 0x40 && *b <= 0x7E) {
            switch (*b) {
                case 'A':
                    return Key{KeyKind::Up};
                case 'B':
                    return Key{KeyKind::Down};
                case 'H':
                    return Key{KeyKind::Home};
                case 'F':
                    return Key{KeyKind::End};
                case '~':
                    if (params == "1" || params == "7") {
                        return Key{KeyKind::Home};
                    }
                    if (params == "4" || params == "8") {
                        return Key{KeyKind::End};
                    }
                    if (params == "5") {
                        return Key{KeyKind::PageUp};
                    }
                    if (params == "6") {
                        return Key{KeyKind::PageDown};
                    }
                    return Key{KeyKind::Other};
                default:
                    return Key{KeyKind::Other};
            }
        }
        // Parameters beyond 16 bytes are dropped but still consumed up to the final byte, so the
        // buffer stays bounded.
        if (params.size() < 16) {
            params.push_back(static_cast<char>(*b));
        }
    }
}

Result<Key> read_utf8_rest(int fd, unsigned char lead) {
    // The length comes from the lead byte: 0xC2 to 0xDF give 2, 0xE2 gives 3, and 0xF0 to 0xF4
    // give 4.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::string bytes(1, static_cast<char>(lead));
    while (bytes.size() < length) {
        auto b = QCLI_TRY(read_byte(fd, kSequenceWaitMs));
        if (!b) {
            return Key{KeyKind::Other};
        }
        bytes.push_back(static_cast<char>(*b));
    }
    Utf8Char c = decode_utf8(bytes, 0);
    // The decoded character must be valid and span all the bytes read; a bad continuation byte
    // yields Other.
    if (!c.valid || c.length != bytes.size()) {
        return Key{KeyKind::Other};
    }
    return Key{KeyKind::Char, c.code_point};
}

}  // namespace

Result<Key> read_key(int fd) {
    auto first = QCLI_TRY(read_byte(fd, -1));
    // A negative timeout never yields the empty optional, so first always holds a byte.
    unsigned char b = *first;
    switch (b) {
        case 0x03:
            return Key{KeyKind::Interrupt};
        case 0x1A:
            return Key{KeyKind::Suspend};
        case 0x04:
            return Key{KeyKind::EndOfInput};
        case '\r':
        case '\n':
            return Key{KeyKind::Enter};
        case ' ':
            return Key{KeyKind::Space};
        case 0x7F:
        case 0x08:
            return Key{KeyKind::Backspace};
        case 0x1B:
            return read_escape(fd);
        default:
            break;
    }
    // Control bytes not matched above, such as Tab (0x09), are Other.
    if (b < 0x20 || b == 0x7F) {
        return Key{KeyKind::Other};
    }
    if (b < 0x80) {
        return Key{KeyKind::Char, b};
    }
    // Bytes from 0x80 to 0xC1, and from 0xF5 up, cannot start a UTF-8 character, so they are
    // Other.
    if (b >= 0xC2 && b <= 0xF4) {
        return read_utf8_rest(fd, b);
    }
    return Key{KeyKind::Other};
}

}  // namespace qcli
