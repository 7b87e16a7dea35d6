// SPDX-License-Identifier: MIT
// The instance channel's folder on POSIX, where $XDG_RUNTIME_DIR is not set: the user's alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/instance.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable for one scope.
class Variable {
  public:
    Variable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~Variable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(InstancePosix, TheFolderIsTheUsersAloneAndAHolderThatNeverListensIsNamed) {
    parvelo::test_support::TempDir dir;
    const Variable runtime("XDG_RUNTIME_DIR", nullptr);
    const Variable temp("TMPDIR", dir.path().c_str());
    const fs::path folder = dir / ("parvelo-" + std::to_string(::geteuid()));
    const std::string name = parvelo::instance::channel_name(dir / "Benutzer");

    {
        const parvelo::instance::Claimed first = parvelo::instance::claim(name);
        ASSERT_TRUE(first.channel) << first.problem;
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
        EXPECT_TRUE(fs::is_socket(folder / (name + ".socket")));
    }
    // A crashed holder's socket file does not keep the next one out.
    dir.write(folder / (name + ".socket"), "");
    EXPECT_TRUE(parvelo::instance::claim(name).channel);

    {
        // Holds the lock but never listens, as a start that hangs before its channel would.
        const parvelo::files::FileLock holder(folder / (name + ".lock"));
        ASSERT_TRUE(holder.held());
        const auto begin = std::chrono::steady_clock::now();
        const parvelo::instance::Claimed late =
            parvelo::instance::claim(name, std::chrono::milliseconds(300));
        EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
        EXPECT_EQ(late.outcome, parvelo::instance::Claimed::Outcome::unanswered);
        EXPECT_FALSE(late.channel);
        EXPECT_EQ(late.problem, "Ein laufendes Parvelo hält den Kanal, antwortet aber nicht.");
    }

    // A folder that others may enter is not used: they could take the channel from the user.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const parvelo::instance::Claimed open = parvelo::instance::claim(name);
    EXPECT_EQ(open.outcome, parvelo::instance::Claimed::Outcome::unguarded);
    EXPECT_FALSE(open.channel);
    EXPECT_EQ(open.problem,
              "Ordner des Kanals gehört nicht allein diesem Benutzer: " + folder.string());
}

}  // namespace
