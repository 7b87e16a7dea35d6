// SPDX-License-Identifier: MIT
// The --state file: what one run leaves, the next one finds; a broken file is refused.
#include "sim_fixture.h"

namespace fs = std::filesystem;

namespace parvelo::drive_sim::test {

using json = nlohmann::json;
namespace {

// Checks that a simulator restarted on the same state file still knows its items, permissions and
// tokens, that it refuses a malformed file without touching it, and how the command line becomes
// options. The restart test sets options_ before the first start, because run_again() passes the
// same object to the next simulator.
class StateTest : public SimFixture {
  protected:
    // The old simulator is stopped and destroyed before its successor starts, so the two never
    // hold the state file at once.
    void run_again() {
        http_.reset();
        sim_->stop();
        sim_.reset();
        start(options_);
    }
    // Separate from root_, so the count of its entries sees only what the simulator writes for its
    // state.
    TempDir state_dir_;
    Options options_;
};

TEST_F(StateTest, ItemsPermissionsAndTokensOutliveTheProcess) {
    options_.state_file = state_dir_.path() / "sim-state.json";
    start(options_);
    fs::create_directories(local("a"));
    fs::create_directories(local("gone"));
    const std::string id = item_id("/a");
    const json link = body(post_json("/v1.0/me/drive/items/" + id + "/createLink",
                                     {{"type", "view"}, {"scope", "anonymous"}}));
    // The id is looked up while the folder exists; the 404 after the restart then shows that the
    // deletion lasted too.
    const std::string gone = item_id("/gone");
    ASSERT_EQ(del("/v1.0/me/drive/items/" + gone)->status, 204);
    // The state file alone, no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(state_dir_.path()), fs::directory_iterator()),
              1);

    run_again();
    EXPECT_EQ(item_id("/a"), id);  // the old token still works, too
    const json list = body(get("/v1.0/me/drive/items/" + id + "/permissions"))["value"];
    // Must hold before list[1] is read: the created link is the second entry.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]["id"], link["id"]);
    EXPECT_EQ(item("/gone")->status, 404);
}

TEST_F(StateTest, BrokenStateFileIsRefusedAndLeftAlone) {
    const fs::path file = state_dir_.path() / "sim-state.json";
    // In turn: unparsable text, valid JSON that is no object, and an object whose drive is empty.
    for (const std::string content : {"{not json", "[]", R"({"version": 1, "drive": {}})"}) {
        state_dir_.write("sim-state.json", content);
        Options options;
        options.root = root_.path();
        options.state_file = file;
        // The constructor itself must throw; start() is never reached.
        EXPECT_THROW(Simulator{options}, std::runtime_error) << content;
        EXPECT_EQ(read_file(file), content);
    }
}

TEST(OptionsTest, CommandLine) {
    TempDir dir;
    const std::string root = dir.path().string();
    const auto options =
        parse_args({"--root", root, "--port", "0", "--sync-delay", "1.5", "--upload-delay", "0.25",
                    "--token-lifetime", "60", "--client-id", "c", "--consent"});
    ASSERT_TRUE(options);
    // 1.5 and 0.25 are exact in binary, so comparing with == is sound.
    EXPECT_EQ(options->sync_delay, 1.5);
    EXPECT_EQ(options->upload_delay, 0.25);
    EXPECT_EQ(options->token_lifetime, 60);
    EXPECT_EQ(options->client_id, "c");
    EXPECT_TRUE(options->consent);
    // Asking for help yields an empty optional, not an exception.
    EXPECT_FALSE(parse_args({"--help"}));
    // One fault per entry: no arguments, a port above 65535, a non-numeric delay, a negative
    // delay, a root that doesn't exist, an option lacking its value, an unknown option.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{},
                                               {"--root", root, "--port", "70000"},
                                               {"--root", root, "--sync-delay", "x"},
                                               {"--root", root, "--upload-delay", "-1"},
                                               {"--root", root + "/missing"},
                                               {"--root"},
                                               {"--root", root, "--frob"}}) {
        EXPECT_THROW(parse_args(bad), std::invalid_argument);
    }
}

}  // namespace
}  // namespace parvelo::drive_sim::test
