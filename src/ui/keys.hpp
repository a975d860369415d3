// Keys as a terminal in raw mode sends them: single bytes, UTF-8 characters and the escape
// sequences of the cursor keys.
#pragma once

#include "core/error.hpp"

namespace qcli {

enum class KeyKind {
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Enter,
    Space,
    Backspace,   // DEL, or Ctrl+H from terminals that send that instead
    Interrupt,   // Ctrl+C, read as a key while the terminal is raw
    Suspend,     // Ctrl+Z, read as a key too; or a stop asked for by SIGTSTP
    EndOfInput,  // Ctrl+D
    // No key: the process has been continued after a stop it did not see coming, and the
    // terminal may show anything; the prompt draws itself again.
    Redraw,
    Char,   // any other character, in `ch`
    Other,  // a key of no meaning here (a lone Escape, an unknown sequence)
};

struct Key {
    KeyKind kind;
    char32_t ch = 0;

    friend bool operator==(const Key&, const Key&) = default;
};

// Reads one key from `fd`, waiting for its first byte as long as it takes. The bytes after an
// Escape or a UTF-8 lead byte are waited for briefly only, so a lone Escape is a key of its
// own. Fails when the descriptor is at its end or cannot be read.
Result<Key> read_key(int fd);

}  // namespace qcli
