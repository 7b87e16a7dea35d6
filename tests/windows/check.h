// SPDX-License-Identifier: MIT
#pragma once
// A minimal test harness for the Windows test program (GoogleTest is not available for the
// cross compiler): named tests, checks that count and print what failed, and a summary.
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace wintest {

class Checker {
  public:
    // Records one check; on failure prints where and what.
    bool check(bool ok, const char* expression, const char* file, int line,
               const std::string& detail = {}) {
        if (ok) {
            ++passed_;
        } else {
            ++failed_;
            std::printf("  FAILED %s:%d: %s%s%s\n", file, line, expression,
                        detail.empty() ? "" : " -- ", detail.c_str());
        }
        return ok;
    }

    // Runs one test; an escaping exception counts as a failure.
    void run(const char* name, const std::function<void(Checker&)>& test) {
        std::printf("[ RUN  ] %s\n", name);
        const int before = failed_;
        try {
            test(*this);
        } catch (const std::exception& e) {
            check(false, "no exception", name, 0, e.what());
        } catch (...) {
            check(false, "no exception", name, 0, "unknown exception");
        }
        std::printf("[ %s ] %s\n", failed_ == before ? " OK " : "FAIL", name);
        std::fflush(stdout);
    }

    int summary() const {
        std::printf("%d passed, %d failed\n", passed_, failed_);
        return failed_ == 0 && passed_ > 0 ? 0 : 1;
    }

  private:
    int passed_ = 0;
    int failed_ = 0;
};

// Shows both sides of a failed comparison of strings or lists of strings.
template <class T>
requires std::is_arithmetic_v<T> std::string show(T value) {
    return std::to_string(value);
}
inline std::string show(const std::string& s) {
    return "\"" + s + "\"";
}
inline std::string show(const std::vector<std::string>& list) {
    std::string out = "[";
    for (const auto& s : list) {
        out += (out.size() > 1 ? ", " : "") + show(s);
    }
    return out + "]";
}

}  // namespace wintest

#define CHECK(t, cond) (t).check(static_cast<bool>(cond), #cond, __FILE__, __LINE__)
#define CHECK_EQ(t, a, b)                                   \
    (t).check((a) == (b), #a " == " #b, __FILE__, __LINE__, \
              ((a) == (b)) ? std::string() : wintest::show(a) + " vs " + wintest::show(b))
