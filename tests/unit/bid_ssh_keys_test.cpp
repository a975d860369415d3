#include "commands/instance/bid_ssh_keys.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_time.hpp"

namespace qcli {
namespace {

namespace fs = std::filesystem;

NewSshKeyModel key(std::string fid, std::string name, std::string public_key,
                   bool required = false) {
    NewSshKeyModel k;
    k.fid = std::move(fid);
    k.name = std::move(name);
    k.public_key = std::move(public_key);
    k.required = required;
    return k;
}

// A home directory of its own with a .ssh directory, removed afterwards.
class TempHome {
  public:
    TempHome() {
        std::string pattern = (fs::temp_directory_path() / "qcli-home-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        fs::create_directory(ssh());
    }
    ~TempHome() { fs::remove_all(path_); }

    fs::path ssh() const { return path_ / ".ssh"; }
    std::string home() const { return path_.string(); }

    void write(const std::string& name, const std::string& text) const {
        std::ofstream(ssh() / name, std::ios::binary) << text;
    }

  private:
    fs::path path_;
};

TEST(BidSshKeys, NormalisesToTypeAndKeyOrTheTrimmedText) {
    struct Case {
        std::string text;
        std::string normal;
    } cases[] = {
        {"ssh-ed25519 AAAAC3 alice@laptop\n", "ssh-ed25519 AAAAC3"},
        {"\t ssh-rsa   BBBB\r\n", "ssh-rsa BBBB"},
        {"ssh-rsa\u00a0BBBB\u3000more words", "ssh-rsa BBBB"},  // Unicode white space splits
        {"AAAAC3\n", "AAAAC3"},
        {"", ""},
        {" \n\u2003", ""},
        {"ssh-rsa\xff BBBB", "ssh-rsa\xff BBBB"},  // a stray byte is no white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_public_key(c.text), c.normal) << c.text;
    }
}

TEST(BidSshKeys, ChoiceLabelShowsTheKeyTypeOrUnknown) {
    struct Case {
        NewSshKeyModel key;
        std::string label;
    } cases[] = {
        {key("k1", "laptop", "ssh-ed25519 AAAA me"), "laptop (ssh-ed25519)"},
        {key("k2", "old", " \n"), "old (unknown)"},
        {key("k3", "empty", ""), "empty (unknown)"},
        {key("k4", "evil\x1b[31m", "ssh-rsa B"), "evil\uFFFD[31m (ssh-rsa)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ssh_key_choice_label(c.key), c.label);
    }
}

TEST(BidSshKeys, LocalKeyFilesAreTriedInOrderAndCompareNormalised) {
    std::vector<NewSshKeyModel> keys = {
        key("k_blank", "blank", "  "),
        key("k_ed", "ed", "ssh-ed25519 AAAAED registered-comment"),
        key("k_rsa", "rsa", "ssh-rsa AAAARSA"),
        key("k_bare", "bare", "AAAABARE"),
        key("k_rsa2", "rsa again", "ssh-rsa AAAARSA other"),
    };
    std::string big_rsa = "ssh-rsa AAAARSA " + std::string(kMaxPublicKeyFileSize, 'c');
    using Files = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        Files files;
        std::optional<std::string> fid;
    } cases[] = {
        {"the first file in order wins",
         {{"id_ed25519.pub", "ssh-ed25519 AAAAED me@host\n"}, {"id_rsa.pub", "ssh-rsa AAAARSA"}},
         "k_ed"},
        {"another comment, or none, still matches; the first registered key is taken",
         {{"id_rsa.pub", "ssh-rsa AAAARSA\n"}},
         "k_rsa"},
        {"a single word matches only the same single word",
         {{"id_ecdsa.pub", "AAAABARE\n"}},
         "k_bare"},
        {"a blank file matches no key, not even a blank one", {{"id_ed25519.pub", " \n"}}, {}},
        {"a blank file is passed over for the next one",
         {{"id_ed25519.pub", ""}, {"id_dsa.pub", "ssh-rsa AAAARSA x"}},
         "k_rsa"},
        {"a file that is not UTF-8 is passed over",
         {{"id_ed25519.pub", "ssh-ed25519 AAAAED \xff"}, {"id_rsa.pub", "ssh-rsa AAAARSA"}},
         "k_rsa"},
        {"a file beyond the size limit is not read", {{"id_rsa.pub", big_rsa}}, {}},
        {"other names are not looked at", {{"id_rsa", "ssh-rsa AAAARSA"}}, {}},
        {"no match at all", {{"id_rsa.pub", "ssh-rsa AAAAOTHER"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        for (const auto& [name, text] : c.files) {
            home.write(name, text);
        }
        const NewSshKeyModel* found = find_local_ssh_key(keys, home.home());
        EXPECT_EQ(found ? std::optional(found->fid) : std::nullopt, c.fid);
        // The same through a home that ends in a slash.
        const NewSshKeyModel* again = find_local_ssh_key(keys, home.home() + "/");
        EXPECT_EQ(again, found);
    }
    EXPECT_EQ(find_local_ssh_key(keys, std::nullopt), nullptr);
}

TEST(BidSshKeys, OnlyRegularFilesAreReadAsLocalKeys) {
    std::vector<NewSshKeyModel> keys = {key("k_rsa", "rsa", "ssh-rsa AAAARSA")};
    TempHome home;
    // A FIFO would block an open for reading until a writer came; a directory cannot be read.
    ASSERT_EQ(::mkfifo((home.ssh() / "id_ed25519.pub").c_str(), 0600), 0);
    fs::create_directory(home.ssh() / "id_rsa.pub");
    EXPECT_EQ(find_local_ssh_key(keys, home.home()), nullptr);
    // A link to a regular file is followed.
    home.write("real.pub", "ssh-rsa AAAARSA\n");
    fs::create_symlink(home.ssh() / "real.pub", home.ssh() / "id_dsa.pub");
    const NewSshKeyModel* found = find_local_ssh_key(keys, home.home());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->fid, "k_rsa");
}

// A chooser that records what it was asked and answers as told.
struct FakeChooser {
    explicit FakeChooser(Result<std::vector<std::size_t>> answer) : answer(std::move(answer)) {}

    Result<std::vector<std::size_t>> answer;
    std::vector<std::vector<std::string>> asked;

    MultiChooser chooser() {
        return [this](std::string_view prompt, const std::vector<std::string>& items) {
            EXPECT_EQ(prompt, "Select SSH key(s) to authorize");
            asked.push_back(items);
            return answer;
        };
    }
};

TEST(BidSshKeys, ChoosesRequiredKeysThenTheLocalMatchOrThePrompt) {
    using Fids = std::vector<std::string>;
    using Items = std::vector<std::vector<std::string>>;
    using Marks = std::vector<std::size_t>;
    NewSshKeyModel ops = key("k_ops", "ops", "ssh-ed25519 OPS", true);
    NewSshKeyModel laptop = key("k_laptop", "laptop", "ssh-ed25519 LAPTOP me");
    NewSshKeyModel ci = key("k_ci", "ci", "ssh-rsa CI");
    NewSshKeyModel ci_twin = key("k_ci", "ci twin", "ssh-rsa CI2");
    struct Case {
        const char* what;
        std::vector<NewSshKeyModel> keys;
        std::string local_key;  // the text of id_ed25519.pub, none when empty
        Result<std::vector<std::size_t>> answer;
        Fids fids;
        std::string output;
        Items asked;
    } cases[] = {
        {"every key required: no search message and no prompt",
         {ops, key("k_sec", "security", "ssh-rsa SEC", true)},
         "",
         Marks{},
         {"k_ops", "k_sec"},
         "Including required SSH key(s): ops, security\n",
         {}},
        {"a required key listed twice is sent once and named as listed",
         {ops, ops},
         "",
         Marks{},
         {"k_ops"},
         "Including required SSH key(s): ops, ops\n",
         {}},
        {"the local key is a required one: nothing more",
         {ops, laptop},
         "ssh-ed25519 OPS\n",
         Marks{},
         {"k_ops"},
         "Including required SSH key(s): ops\n",
         {}},
        {"the local key is added without a prompt",
         {ops, laptop, ci},
         "ssh-ed25519 LAPTOP other-comment\n",
         Marks{},
         {"k_ops", "k_laptop"},
         "Including required SSH key(s): ops\nUsing SSH key: laptop (matched local key)\n",
         {}},
        {"no local match: the prompt over the keys that are not required, in list order",
         {laptop, ops, ci},
         "ssh-ed25519 NOBODY\n",
         Marks{1, 0},
         {"k_ops", "k_laptop", "k_ci"},
         "Including required SSH key(s): ops\nNo local SSH key matched platform keys.\n"
         "Using SSH key(s): laptop, ci\n",
         {{"laptop (ssh-ed25519)", "ci (ssh-rsa)"}}},
        {"a single key is still asked for; two picks of one fid send it once",
         {ci, ci_twin},
         "",
         Marks{0, 1},
         {"k_ci"},
         "No local SSH key matched platform keys.\nUsing SSH key(s): ci, ci twin\n",
         {{"ci (ssh-rsa)", "ci twin (ssh-rsa)"}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        if (!c.local_key.empty()) {
            home.write("id_ed25519.pub", c.local_key);
        }
        FakeChooser chooser{c.answer};
        testing::CapturedOutput output;
        auto fids = choose_bid_ssh_keys(ProjectModel{"proj_1", "ml", ""}, c.keys, home.home(),
                                        chooser.chooser(), output.writer());
        ASSERT_TRUE(fids) << fids.error().chain_text();
        EXPECT_EQ(*fids, c.fids);
        EXPECT_EQ(output.text(), c.output);
        EXPECT_EQ(chooser.asked, c.asked);
    }
}

TEST(BidSshKeys, FailuresEndTheChoice) {
    NewSshKeyModel ops = key("k_ops", "ops", "ssh-ed25519 OPS", true);
    NewSshKeyModel laptop = key("k_laptop", "laptop", "ssh-ed25519 LAPTOP");
    struct Case {
        std::vector<NewSshKeyModel> keys;
        Result<std::vector<std::size_t>> answer;
        std::string error;
        std::string output;
    } cases[] = {
        {{},
         std::vector<std::size_t>{},
         "No SSH keys found for project 'ml'. Please add SSH keys before creating instances.",
         ""},
        {{ops, laptop},
         fail("Standard error is not a terminal"),
         "Failed to get user selection",
         "Including required SSH key(s): ops\n"},
        {{laptop}, std::vector<std::size_t>{}, "At least one SSH key must be selected", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.error);
        FakeChooser chooser{c.answer};
        testing::CapturedOutput output;
        auto fids = choose_bid_ssh_keys(ProjectModel{"proj_1", "ml", ""}, c.keys, std::nullopt,
                                        chooser.chooser(), output.writer());
        ASSERT_FALSE(fids);
        EXPECT_EQ(fids.error().message(), c.error);
        EXPECT_EQ(output.text(), c.output);
    }
}

}  // namespace
}  // namespace qcli
