#include "commands/shared/cluster_access.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace qcli {
namespace {

NewSshKeyModel key(std::string fid, std::string name) {
    NewSshKeyModel k;
    k.fid = std::move(fid);
    k.name = std::move(name);
    return k;
}

TEST(SshKeyNamesForFids, KeyListOrderEachKeyOnce) {
    std::vector<NewSshKeyModel> keys = {key("k1", "a"), key("k2", "b"), key("k3", "c"),
                                        key("k2", "b-again")};
    struct Case {
        std::vector<std::string> fids;
        std::vector<std::string> names;
    } cases[] = {
        {{"k3", "k1"}, {"a", "c"}},   // the key list's order, not the fids'
        {{"k1", "k1", "k1"}, {"a"}},  // a key once however often it is named
        {{"k2"}, {"b", "b-again"}},   // two keys sharing the fid both stand
        {{"k9", "K1"}, {}},           // unknown fids, compared with case
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ssh_key_names_for_fids(keys, c.fids), c.names);
    }
}

TEST(IdentityFileCandidates, KeyNamesThenDefaults) {
    const std::vector<std::string> defaults = {"/h/.ssh/id_ed25519", "/h/.ssh/id_rsa",
                                               "/h/.ssh/id_ecdsa", "/h/.ssh/id_dsa"};
    auto with_defaults = [&](std::vector<std::string> paths) {
        paths.insert(paths.end(), defaults.begin(), defaults.end());
        return paths;
    };
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> paths;
    } cases[] = {
        {{}, defaults},
        {{"a", "b"}, with_defaults({"/h/.ssh/a", "/h/.ssh/a.pem", "/h/.ssh/b", "/h/.ssh/b.pem"})},
        {{"my key"}, with_defaults({"/h/.ssh/my key", "/h/.ssh/my key.pem"})},
        {{"..key"}, with_defaults({"/h/.ssh/..key", "/h/.ssh/..key.pem"})},
        // Names that would lead out of the key directory are skipped, the rest still tried.
        {{"/etc/passwd", "a"}, with_defaults({"/h/.ssh/a", "/h/.ssh/a.pem"})},
        {{"..", "../../etc/shadow", "sub/key", "b"}, with_defaults({"/h/.ssh/b", "/h/.ssh/b.pem"})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(identity_file_candidates("/h/.ssh", c.names), c.paths);
    }
    // The directory is joined as a path: a trailing separator is not doubled.
    EXPECT_EQ(identity_file_candidates("/h/.ssh/", {}).front(), "/h/.ssh/id_ed25519");
}

class FirstExistingPath : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qcli-identity-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::ofstream(dir_ / "file") << "key";
        std::filesystem::create_directory(dir_ / "directory");
        std::filesystem::create_symlink(dir_ / "missing", dir_ / "dangling");
        std::filesystem::create_symlink(dir_ / "file", dir_ / "link");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string at(const char* name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

TEST_F(FirstExistingPath, AnyExistingObjectCountsButADanglingLinkDoesNot) {
    struct Case {
        std::vector<std::string> paths;
        std::optional<std::string> found;
    } cases[] = {
        {{at("missing"), at("file")}, at("file")},
        {{at("dangling"), at("link"), at("file")}, at("link")},
        {{at("directory"), at("file")}, at("directory")},
        {{at("file/below")}, std::nullopt},  // metadata that cannot be read
        {{at("missing"), at("dangling")}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_existing_path(c.paths), c.found);
    }
}

TEST(KubeHostMissingError, NamesTheCluster) {
    EXPECT_EQ(kube_host_missing_error("dev").message(),
              "Cluster 'dev' does not have a kube_host yet. It may still be provisioning.");
}

}  // namespace
}  // namespace qcli
