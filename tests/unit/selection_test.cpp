/*
 * Tests the selection helpers that turn a name, a FID or an interactive choice into a project, a
 * cluster or a bid with its instances. FakeService answers each fetch from lists the test fills
 * and logs every call, so tests can check which requests a lookup made. FakeChooser stands in for
 * the prompt, records what it was asked and answers with a fixed index or the error of a prompt
 * without a terminal. Captured gives the helpers an FdWriter over a pipe, so their progress text
 * can be read back after the call.
 */
#include "api/selection.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

namespace qcli {
namespace {

ProjectModel project(std::string fid, std::string name) {
    return {fid, name, "2024-01-01"};
}

KubernetesClusterModel cluster(std::string fid, std::string name, std::string region = "r1") {
    KubernetesClusterModel c;
    c.fid = std::move(fid);
    c.name = std::move(name);
    c.region = std::move(region);
    return c;
}

// Region is optional because a bid may not have one; the labels then print "unknown".
BidModel bid(std::string fid, std::string name, std::string project,
             std::optional<std::string> region, BidStatus status) {
    BidModel b;
    b.fid = std::move(fid);
    b.name = std::move(name);
    b.project = std::move(project);
    b.region = std::move(region);
    b.status = status;
    return b;
}

InstanceModel instance(std::string fid, std::string name) {
    InstanceModel i;
    i.fid = std::move(fid);
    i.name = std::move(name);
    return i;
}

// Answers from fixed lists and records which requests were made.
class FakeService : public SelectionService {
  public:
    // Each fetch logs its call before checking failure, so a failed lookup still shows which
    // request it tried.
    Result<std::vector<ProjectModel>> fetch_projects() override {
        calls.push_back("projects");
        if (failure) {
            return fail(*failure);
        }
        return projects;
    }
    Result<std::vector<KubernetesClusterModel>> fetch_clusters(const std::string& p) override {
        calls.push_back("clusters " + p);
        if (failure) {
            return fail(*failure);
        }
        return clusters;
    }
    Result<KubernetesClusterModel> fetch_cluster(const std::string& fid) override {
        calls.push_back("cluster " + fid);
        if (failure) {
            return fail(*failure);
        }
        // A cluster fetched by FID always carries that FID, so a FID lookup's result equals the
        // text that was asked for.
        return cluster(fid, "fetched-by-fid");
    }
    Result<std::vector<BidModel>> find_bids_by_name(const std::string& name) override {
        calls.push_back("bids " + name);
        if (failure) {
            return fail(*failure);
        }
        return bids;
    }
    Result<std::vector<InstanceModel>> fetch_bid_instances(const std::string& p,
                                                           const std::string& b) override {
        // Unlike the four fetches above, this one logs and answers without looking at failure.
        calls.push_back("instances " + p + " " + b);
        return instances;
    }

    std::vector<ProjectModel> projects;
    std::vector<KubernetesClusterModel> clusters;
    std::vector<BidModel> bids;
    std::vector<InstanceModel> instances;
    // When set, fetch_projects, fetch_clusters, fetch_cluster and find_bids_by_name return it as
    // the error message.
    std::optional<std::string> failure;
    // One entry per request, in the order made; tests clear it when only one lookup's requests
    // should be compared.
    std::vector<std::string> calls;
};

// A chooser that records its question and gives a fixed answer, or fails like a prompt
// without a terminal.
struct FakeChooser {
    // A default chooser has no answer, so any prompt fails.
    FakeChooser() = default;
    explicit FakeChooser(std::optional<std::size_t> a) : answer(a) {}

    std::optional<std::size_t> answer;
    // Stays empty until a prompt is made, so tests can compare it with "" to prove that no prompt
    // was made.
    std::string prompt;
    std::vector<std::string> items;

    // The lambda captures this, so the FakeChooser must outlive every use of the Chooser it
    // returns.
    Chooser chooser() {
        return
            [this](std::string_view p, const std::vector<std::string>& i) -> Result<std::size_t> {
                prompt = p;
                items = i;
                if (!answer) {
                    return fail("Standard error is not a terminal");
                }
                return *answer;
            };
    }
};

// An output writer whose text can be read back.
class Captured {
  public:
    // The writer writes into the pipe's write end, and text() reads the read end back.
    Captured() {
        EXPECT_EQ(::pipe(fds_), 0);
        writer_ = std::make_unique<FdWriter>(fds_[1], true);
    }
    ~Captured() {
        ::close(fds_[0]);
        if (fds_[1] >= 0) {
            ::close(fds_[1]);
        }
    }
    FdWriter& writer() { return *writer_; }
    // Flushes the writer, then closes the write end so the read loop sees end of file instead of
    // blocking. Setting fds_[1] to -1 keeps the destructor from closing it a second time.
    std::string text() {
        (void)writer_->flush();
        ::close(fds_[1]);
        fds_[1] = -1;
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

  private:
    int fds_[2];
    std::unique_ptr<FdWriter> writer_;
};

TEST(SelectProject, ByNameFidOrPrompt) {
    FakeService service;
    // proj_3 is named "proj_1", the same as proj_1's FID, so that text matches two projects.
    service.projects = {project("proj_1", "Prod"), project("proj_2", "dev"),
                        project("proj_3", "proj_1")};
    struct Case {
        std::optional<std::string> name;
        std::optional<std::size_t> answer;
        std::string result;  // a fid, or the error
    } cases[] = {
        {"dev", std::nullopt, "proj_2"},
        {"proj_2", std::nullopt, "proj_2"},
        {"prod", std::nullopt, "Project 'prod' not found"},  // case-sensitive
        {"proj_1", std::nullopt, "Multiple projects match 'proj_1', use FID to disambiguate"},
        {std::nullopt, 2, "proj_3"},
        {std::nullopt, std::nullopt, "Failed to get user selection"},
    };
    // A chooser is given only an answer, so a case with a name shows that a name never leads to a
    // prompt. Items are labelled "name (fid)", and answer 2 picks the third, proj_3.
    for (const auto& c : cases) {
        FakeChooser chooser{c.answer};
        auto chosen = select_project(service, chooser.chooser(), c.name);
        EXPECT_EQ(chosen ? chosen->fid : chosen.error().message(), c.result);
        if (!c.name) {
            EXPECT_EQ(chooser.prompt, "Select project");
            EXPECT_EQ(chooser.items, (std::vector<std::string>{"Prod (proj_1)", "dev (proj_2)",
                                                               "proj_1 (proj_3)"}));
        } else {
            EXPECT_EQ(chooser.prompt, "");  // never a prompt with a name
        }
    }
    // When the prompt fails, its own error is kept as the cause of "Failed to get user selection".
    FakeChooser no_prompt;
    auto failed = select_project(service, no_prompt.chooser(), std::nullopt);
    ASSERT_FALSE(failed);
    ASSERT_NE(failed.error().cause(), nullptr);
    EXPECT_EQ(failed.error().cause()->message(), "Standard error is not a terminal");
}

TEST(SelectProject, OneProjectNoProjectAndFetchFailures) {
    FakeService service;
    FakeChooser chooser;
    // With no projects, the same error comes back with or without a name.
    EXPECT_EQ(select_project(service, chooser.chooser(), "x").error().message(),
              "No projects found for this account");
    EXPECT_EQ(select_project(service, chooser.chooser(), std::nullopt).error().message(),
              "No projects found for this account");
    service.projects = {project("proj_1", "only")};
    // A single project is chosen without a prompt when no name is given, but a name that does not
    // match it is still refused.
    EXPECT_EQ(select_project(service, chooser.chooser(), std::nullopt)->fid, "proj_1");
    EXPECT_EQ(select_project(service, chooser.chooser(), "other").error().message(),
              "Project 'other' not found");
    // The chooser is shared by every call above, so an empty prompt shows that none of them asked.
    EXPECT_EQ(chooser.prompt, "");
    service.failure = "ApiError(...)";
    auto failed = select_project(service, chooser.chooser(), std::nullopt);
    EXPECT_EQ(failed.error().message(), "ApiError(...)");
    // A fetch error passes through unchanged, without being wrapped under a message of the
    // helper's own.
    EXPECT_EQ(failed.error().cause(), nullptr);  // returned unchanged
}

TEST(SelectCluster, FidsAreFetchedNamesAreMatched) {
    FakeService service;
    // clust_d is named "clust_x", and clust_e and clust_f have names that look like FIDs but do
    // not start with "clust_".
    service.clusters = {cluster("clust_a", "alpha", "us-1"), cluster("clust_b", "beta"),
                        cluster("clust_c", "alpha", "eu-2"), cluster("clust_d", "clust_x"),
                        cluster("clust_e", "Clust_a"),       cluster("clust_f", "clust")};
    struct Case {
        std::string text;
        std::optional<std::size_t> answer;
        std::string result;
        std::string call;
        std::string printed;
    } cases[] = {
        {"clust_x", {}, "clust_x", "cluster clust_x", ""},  // a fid even when a name matches
        {"clust_", {}, "clust_", "cluster clust_", ""},
        {"Clust_a", {}, "clust_e", "clusters proj_1", ""},
        {"clust", {}, "clust_f", "clusters proj_1", ""},
        {"beta", {}, "clust_b", "clusters proj_1", ""},
        {"gamma", {}, "Cluster 'gamma' not found", "clusters proj_1", ""},
        {"alpha", 1, "clust_c", "clusters proj_1", "Found 2 clusters with name 'alpha':\n"},
        {"alpha",
         {},
         "Failed to get user selection",
         "clusters proj_1",
         "Found 2 clusters with name 'alpha':\n"},
    };
    // Text that starts with "clust_" is fetched by FID, even "clust_" alone, and never matched
    // against names. "Clust_a" and "clust" do not start with it, so they are looked up among the
    // project's clusters by name. Two clusters named "alpha" print a count, then prompt with "name
    // (region, fid)" labels, and answer 1 picks clust_c.
    for (const auto& c : cases) {
        service.calls.clear();
        FakeChooser chooser{c.answer};
        Captured output;
        auto chosen = select_cluster(service, chooser.chooser(), output.writer(), "proj_1", c.text);
        EXPECT_EQ(chosen ? chosen->fid : chosen.error().message(), c.result) << c.text;
        EXPECT_EQ(service.calls, std::vector<std::string>{c.call}) << c.text;
        EXPECT_EQ(output.text(), c.printed) << c.text;
        if (!c.printed.empty()) {
            EXPECT_EQ(chooser.prompt, "Select cluster");
            EXPECT_EQ(chooser.items,
                      (std::vector<std::string>{"alpha (us-1, clust_a)", "alpha (eu-2, clust_c)"}));
        }
    }
    // The FID path (fetch_cluster) and the name path (fetch_clusters) both return the fetch error
    // unchanged.
    service.failure = "boom";
    FakeChooser chooser;
    Captured output;
    EXPECT_EQ(select_cluster(service, chooser.chooser(), output.writer(), "p", "clust_1")
                  .error()
                  .message(),
              "boom");
    EXPECT_EQ(
        select_cluster(service, chooser.chooser(), output.writer(), "p", "name").error().message(),
        "boom");
}

TEST(ResolveBidInstances, FindsTheBidAndSortsItsInstancesInNodeOrder) {
    FakeService service;
    service.bids = {bid("bid_1", "train", "proj_1", "us-1", BidStatus::Allocated)};
    // The instances are out of order: sorted as plain text "node-10" would come before "node-2",
    // so this list shows how the helper orders them.
    service.instances = {instance("i1", "node-10"), instance("i2", "node-2"),
                         instance("i3", "node-1"), instance("i4", "node-2")};
    FakeChooser chooser;
    Captured output;
    auto found = resolve_bid_instances(service, chooser.chooser(), output.writer(), "train");
    ASSERT_TRUE(found);
    std::vector<std::string> fids;
    for (const auto& i : found->instances) {
        fids.push_back(i.fid);
    }
    // The helper sorts the numbers as numbers: node-1 first, then the two node-2 instances with i2
    // before i4, then node-10.
    EXPECT_EQ(fids, (std::vector<std::string>{"i3", "i2", "i4", "i1"}));
    EXPECT_EQ(found->bid.fid, "bid_1");
    EXPECT_EQ(found->project, "proj_1");
    // The instance request uses the project and FID of the bid that was found.
    EXPECT_EQ(service.calls, (std::vector<std::string>{"bids train", "instances proj_1 bid_1"}));
    EXPECT_EQ(output.text(),
              "Looking for bid 'train'...\n"
              "Found bid 'train' (FID: bid_1) in project 'proj_1'\n"
              "Fetching instances for this bid...\n"
              "Found 4 instance(s) for bid 'train'\n");
    EXPECT_EQ(chooser.prompt, "");
}

TEST(ResolveBidInstances, SeveralBidsAskWhichOne) {
    FakeService service;
    // The second bid has no region, to show the "unknown" placeholder in its label.
    service.bids = {bid("bid_1", "train", "proj_1", "us-1", BidStatus::Terminated),
                    bid("bid_2", "train", "proj_2", std::nullopt, BidStatus::Open)};
    service.instances = {instance("i1", "n")};
    // Answer 1 picks the second bid, so its project, proj_2, is the one reported.
    FakeChooser chooser{1};
    Captured output;
    auto found = resolve_bid_instances(service, chooser.chooser(), output.writer(), "train");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bid.fid, "bid_2");
    EXPECT_EQ(chooser.prompt, "Select which bid to connect to");
    EXPECT_EQ(chooser.items,
              (std::vector<std::string>{"train (project: proj_1, region: us-1, status: Terminated)",
                                        "train (project: proj_2, region: unknown, status: Open)"}));
    EXPECT_EQ(output.text(),
              "Looking for bid 'train'...\n"
              "Found 2 bids with name 'train':\n"
              "Found bid 'train' (FID: bid_2) in project 'proj_2'\n"
              "Fetching instances for this bid...\n"
              "Found 1 instance(s) for bid 'train'\n");
}

TEST(ResolveBidInstances, Failures) {
    FakeService service;
    FakeChooser chooser;
    {
        Captured output;
        EXPECT_EQ(resolve_bid_instances(service, chooser.chooser(), output.writer(), "x")
                      .error()
                      .message(),
                  "Bid 'x' not found");
        EXPECT_EQ(output.text(), "Looking for bid 'x'...\n");
    }
    // The fake returns this bid whatever name is asked for, and the error names the bid's own
    // name, "real-name", not the text "x" that was asked for. The instance list is empty here,
    // which gives the "No instances" error.
    service.bids = {bid("bid_1", "real-name", "proj_1", "r", BidStatus::Open)};
    {
        Captured output;
        EXPECT_EQ(resolve_bid_instances(service, chooser.chooser(), output.writer(), "x")
                      .error()
                      .message(),
                  "No instances found for bid 'real-name'. The bid may not have any instances "
                  "yet.");
    }
    // A second copy makes the lookup ambiguous, and the default chooser then fails the prompt.
    service.bids.push_back(service.bids.front());
    {
        Captured output;
        EXPECT_EQ(resolve_bid_instances(service, chooser.chooser(), output.writer(), "x")
                      .error()
                      .message(),
                  "Failed to get user selection");
        // Nothing is printed after the prompt fails, so no instance fetch follows.
        EXPECT_EQ(output.text(), "Looking for bid 'x'...\nFound 2 bids with name 'x':\n");
    }
}

TEST(ChoiceLabels, ServiceTextsCannotCarryControlCharacters) {
    // The escape byte and the newline each become U+FFFD, while the printable characters around
    // them stay as they are.
    EXPECT_EQ(project_choice_label(project("proj_1", "a\x1b[31mb")), "a\uFFFD[31mb (proj_1)");
    EXPECT_EQ(cluster_choice_label(cluster("clust_1", "c", "r\n")), "c (r\uFFFD, clust_1)");
    EXPECT_EQ(bid_choice_label(
                  std::vector<BidModel>{bid("b", "n", "p", std::nullopt, BidStatus::Paused)}),
              std::vector<std::string>{"n (project: p, region: unknown, status: Paused)"});
}

}  // namespace
}  // namespace qcli
