// SPDX-License-Identifier: MIT
// The instance channel: one holder per name, and a later claim hands over to it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/instance.h"
#include "test_support/temp_dir.h"

namespace {

using parvelo::instance::claim;
using parvelo::instance::Claimed;

// Whether the holder sees a request within a second or two.
bool sees_request(parvelo::instance::Channel& channel) {
    for (int i = 0; i < 100; ++i) {
        if (channel.asked()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(Instance, ALaterClaimHandsOverToTheHolderUntilItGoes) {
    parvelo::test_support::TempDir dir;
    const std::string name = parvelo::instance::channel_name(dir / "Benutzer Ω");
    Claimed first = claim(name);
    ASSERT_EQ(first.outcome, Claimed::Outcome::first) << first.problem;
    ASSERT_TRUE(first.channel);
    EXPECT_FALSE(first.channel->asked());

    for (int start = 0; start < 2; ++start) {  // the channel takes one request after another
        SCOPED_TRACE(start);
        const Claimed later = claim(name, std::chrono::seconds(2));
        EXPECT_EQ(later.outcome, Claimed::Outcome::handed_over) << later.problem;
        EXPECT_FALSE(later.channel);
        EXPECT_TRUE(sees_request(*first.channel));
        EXPECT_FALSE(first.channel->asked());
    }

    // Another user's folder is another channel.
    const Claimed other = claim(parvelo::instance::channel_name(dir / "Andere"));
    EXPECT_TRUE(other.channel) << other.problem;

    first.channel.reset();
    EXPECT_FALSE(parvelo::instance::ask(name));
    const Claimed next = claim(name);
    EXPECT_TRUE(next.channel) << next.problem;
}

TEST(Instance, ChannelNamesDifferPerFolderAndStayShort) {
    using parvelo::instance::channel_name;
    parvelo::test_support::TempDir dir;
    EXPECT_EQ(channel_name(dir / "a"), channel_name(dir / "a"));
    EXPECT_EQ(channel_name(dir / "a"), channel_name(dir / "." / "a"));
    EXPECT_NE(channel_name(dir / "a"), channel_name(dir / "b"));
    EXPECT_EQ(channel_name(dir / std::string(300, 'x')).size(), 24u);
}

}  // namespace
