/*
 * Picks the SSH key fids a new bid authorises: required keys first, each once, then the registered
 * key whose public half is found under the user's .ssh directory or, failing that, the keys the
 * user marks in a prompt. Keys are compared after reducing both sides to their first two words,
 * and local files are read only when they are small regular UTF-8 files. The config overload
 * fetches the keys and passes HOME, the prompt and standard output to the overload that decides.
 */
#include "commands/instance/bid_ssh_keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "api/fetch.hpp"
#include "core/fd.hpp"
#include "core/utf8.hpp"
#include "core/utf8_repair.hpp"
#include "ui/prompt.hpp"
#include "ui/text_width.hpp"

namespace qcli {

namespace {

// The order in which local public keys are tried; the first file that matches a registered key
// wins.
constexpr std::array<std::string_view, 4> kLocalKeyNames = {"id_ed25519", "id_rsa", "id_ecdsa",
                                                            "id_dsa"};

// The first `most` words of `text`, split at Unicode white space.
std::vector<std::string_view> leading_words(std::string_view text, std::size_t most) {
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    std::size_t pos = 0;
    // Stops once `most` words are taken: "ssh-ed25519 AAAAC3 comment" with most 2 ends at the
    // second space, never looking at the comment.
    while (pos < text.size() && words.size() < most) {
        Utf8Char c = decode_utf8(text, pos);
        // An invalid byte never counts as blank, so it stays inside the word around it.
        bool blank = c.valid && is_white_space(c.code_point);
        if (blank && start != std::string_view::npos) {
            words.push_back(text.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (!blank && start == std::string_view::npos) {
            start = pos;
        }
        pos += c.length;
    }
    if (start != std::string_view::npos && words.size() < most) {
        words.push_back(text.substr(start));
    }
    return words;
}

std::optional<std::string> home_directory() {
    const char* home = std::getenv("HOME");
    // An unset or non-UTF-8 HOME gives no home, which makes find_local_ssh_key match nothing; an
    // empty HOME is kept.
    if (home == nullptr || !is_valid_utf8(home)) {
        return std::nullopt;
    }
    return std::string(home);
}

bool is_small_regular_file(const struct stat& st) {
    // A negative size is refused before the cast to unsigned.
    return S_ISREG(st.st_mode) && st.st_size >= 0 &&
           static_cast<std::size_t>(st.st_size) <= kMaxPublicKeyFileSize;
}

// The text of a public-key file, or nothing. A FIFO or a device named like a key would block
// the command or never end, so only regular files are opened, and without waiting.
std::optional<std::string> read_public_key_file(const std::string& path) {
    struct stat st;
    // Checking the path first means a FIFO or device is never opened at all.
    if (::stat(path.c_str(), &st) != 0 || !is_small_regular_file(st)) {
        return std::nullopt;
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // Checked again on the open descriptor, because the path may name a different file by the time
    // it is opened.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !is_small_regular_file(st)) {
        return std::nullopt;
    }
    // A file that grew past the limit while we read it is skipped like a large one.
    auto text = read_all_fd(fd.get(), kMaxPublicKeyFileSize);
    if (!text) {
        return std::nullopt;
    }
    if (!is_valid_utf8(*text)) {
        return std::nullopt;
    }
    return std::move(*text);
}

std::string key_directory(const std::string& home) {
    // An empty home gives a path relative to the working directory; "/home/u" gives
    // "/home/u/.ssh/" and "/" gives "/.ssh/".
    if (home.empty()) {
        return ".ssh/";
    }
    return home.ends_with('/') ? home + ".ssh/" : home + "/.ssh/";
}

std::string joined_names(const std::vector<const NewSshKeyModel*>& keys) {
    std::vector<std::string> names;
    names.reserve(keys.size());
    for (const auto* key : keys) {
        names.push_back(key->name);
    }
    return sanitize_service_text(fmt::format("{}", fmt::join(names, ", ")));
}

void add_once(std::vector<std::string>& fids, const std::string& fid) {
    // A linear search keeps the fids in first-seen order.
    if (std::ranges::find(fids, fid) == fids.end()) {
        fids.push_back(fid);
    }
}

MultiChooser prompt_multi_chooser() {
    return [](std::string_view prompt, const std::vector<std::string>& items) {
        return select_many(prompt, items);
    };
}

}  // namespace

std::string normalize_public_key(std::string_view text) {
    std::vector<std::string_view> words = leading_words(text, 2);
    // Fewer than two words gives the single word or an empty string, so a blank text normalises to
    // "".
    if (words.size() == 2) {
        return fmt::format("{} {}", words[0], words[1]);
    }
    return words.empty() ? std::string() : std::string(words[0]);
}

std::string ssh_key_choice_label(const NewSshKeyModel& key) {
    std::vector<std::string_view> words = leading_words(key.public_key, 1);
    return sanitize_service_text(
        fmt::format("{} ({})", key.name, words.empty() ? std::string_view("unknown") : words[0]));
}

const NewSshKeyModel* find_local_ssh_key(const std::vector<NewSshKeyModel>& keys,
                                         const std::optional<std::string>& home) {
    if (!home) {
        return nullptr;
    }
    std::vector<std::string> registered;
    registered.reserve(keys.size());
    // Normalised once up front; registered[i] belongs to keys[i].
    for (const auto& key : keys) {
        registered.push_back(normalize_public_key(key.public_key));
    }
    std::string directory = key_directory(*home);
    for (std::string_view name : kLocalKeyNames) {
        std::optional<std::string> text =
            read_public_key_file(fmt::format("{}{}.pub", directory, name));
        if (!text) {
            continue;
        }
        std::string local = normalize_public_key(*text);
        // A blank file holds no key; it must not pick a registered key whose text is blank.
        if (local.empty()) {
            continue;
        }
        // The result points into `keys`, so it is valid only while that vector lives; within one
        // file the earliest key in list order wins.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (registered[i] == local) {
                return &keys[i];
            }
        }
    }
    return nullptr;
}

namespace {

// The keys that are not required, as the user marked them in "Select SSH key(s) to
// authorize", in list order; none without a prompt when every key is required.
Result<std::vector<const NewSshKeyModel*>> select_ssh_keys(const std::vector<NewSshKeyModel>& keys,
                                                           const MultiChooser& choose) {
    std::vector<const NewSshKeyModel*> candidates;
    std::vector<std::string> labels;
    for (const auto& key : keys) {
        // Required keys are already in the bid, so only the others are offered; labels stay
        // parallel to candidates so a marked index selects both.
        if (!key.required) {
            candidates.push_back(&key);
            labels.push_back(ssh_key_choice_label(key));
        }
    }
    if (candidates.empty()) {
        return candidates;
    }
    std::vector<std::size_t> marked = QCLI_TRY(
        context(choose("Select SSH key(s) to authorize", labels), "Failed to get user selection"));
    // Sorted and deduplicated so a chooser that repeats or misorders indexes still adds each key
    // once; an empty marking after this is refused.
    std::ranges::sort(marked);
    auto [first, last] = std::ranges::unique(marked);
    marked.erase(first, last);
    if (marked.empty()) {
        return fail("At least one SSH key must be selected");
    }
    std::vector<const NewSshKeyModel*> chosen;
    for (std::size_t index : marked) {
        // at() throws std::out_of_range for an index past the candidates instead of reading beyond
        // them.
        chosen.push_back(candidates.at(index));
    }
    return chosen;
}

}  // namespace

Result<std::vector<std::string>> choose_bid_ssh_keys(const ApiConfig& config,
                                                     const ProjectModel& project) {
    std::vector<NewSshKeyModel> keys = QCLI_TRY(fetch_ssh_keys(config, project.fid));
    // Uses the real HOME, the interactive prompt and standard output.
    return choose_bid_ssh_keys(project, keys, home_directory(), prompt_multi_chooser(), out());
}

Result<std::vector<std::string>> choose_bid_ssh_keys(const ProjectModel& project,
                                                     const std::vector<NewSshKeyModel>& keys,
                                                     const std::optional<std::string>& home,
                                                     const MultiChooser& choose, FdWriter& output) {
    // No keys at all is an error before anything is announced.
    if (keys.empty()) {
        return fail(fmt::format(
            "No SSH keys found for project '{}'. Please add SSH keys before creating instances.",
            sanitize_service_text(project.name)));
    }
    std::vector<std::string> fids;
    std::vector<const NewSshKeyModel*> required;
    for (const auto& key : keys) {
        if (key.required) {
            required.push_back(&key);
            // The service may list a key twice; the bid names it once.
            add_once(fids, key.fid);
        }
    }
    // Write failures on these announcements are discarded; they do not stop the choice.
    if (!required.empty()) {
        (void)output.write(
            fmt::format("Including required SSH key(s): {}\n", joined_names(required)));
    }

    if (const NewSshKeyModel* local = find_local_ssh_key(keys, home)) {
        // A local key that is also required was already added and announced, so nothing more is
        // written; either way a match returns without prompting.
        if (std::ranges::find(fids, local->fid) == fids.end()) {
            (void)output.write(fmt::format("Using SSH key: {} (matched local key)\n",
                                           sanitize_service_text(local->name)));
            fids.push_back(local->fid);
        }
        return fids;
    }

    std::vector<const NewSshKeyModel*> chosen = QCLI_TRY(select_ssh_keys(keys, choose));
    // Empty only when every key is required, and then the required fids already make the list
    // non-empty.
    if (!chosen.empty()) {
        (void)output.write("No local SSH key matched platform keys.\n");
        (void)output.write(fmt::format("Using SSH key(s): {}\n", joined_names(chosen)));
        for (const auto* key : chosen) {
            add_once(fids, key->fid);
        }
    }
    return fids;
}

}  // namespace qcli
