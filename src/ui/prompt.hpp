// Interactive prompts, drawn on standard error and answered with keys read from its terminal:
// a single choice, a multiple choice and a yes/no confirmation. Enter answers; the arrow keys
// and j/k move; Ctrl+C fails the prompt instead of ending the process, and so does Ctrl+D on
// an empty answer, as the end of input. Ctrl+Z (or SIGTSTP) takes the drawing away, gives the
// terminal back and stops the process; when it goes on, the prompt is drawn again as it was.
// When the question has been answered, the list is erased and the prompt line shows the
// answer. A prompt fails at once when standard error is not a terminal.
//
// The confirmation reads a line, not a key: it often guards what cannot be undone, and a
// typed "yes" must neither answer on its "y" nor leave "es" to the shell.
//
// Item and prompt texts may carry colour sequences of our own; any other control character
// is shown as U+FFFD. Texts from the service should be passed through
// sanitize_service_text first, so that they cannot carry colours either.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "ui/terminal.hpp"

namespace qcli {

// The index of the chosen item; the highlight starts on `start`. Fails for an empty list.
Result<std::size_t> select_one(std::string_view prompt, const std::vector<std::string>& items,
                               std::size_t start = 0);

// The indexes of the marked items, ascending; Space marks and unmarks, nothing is marked at
// the start, and Enter may answer with nothing marked.
Result<std::vector<std::size_t>> select_many(std::string_view prompt,
                                             const std::vector<std::string>& items);

// The line typed, echoed as it is typed (Backspace takes back a character), answers when
// Enter is pressed: y or yes, n or no, in any letter case; Enter alone takes
// `default_answer`, shown as [Y/n] or [y/N]. Any other line is left in sight and the
// question is asked again.
Result<bool> confirm(std::string_view prompt, bool default_answer);

// The same on a given terminal.
Result<std::size_t> select_one(PromptTerminal& terminal, std::string_view prompt,
                               const std::vector<std::string>& items, std::size_t start = 0);
Result<std::vector<std::size_t>> select_many(PromptTerminal& terminal, std::string_view prompt,
                                             const std::vector<std::string>& items);
Result<bool> confirm(PromptTerminal& terminal, std::string_view prompt, bool default_answer);

}  // namespace qcli
