// SPDX-License-Identifier: MIT
#pragma once
// The sub-commands of parvelo-bench; each returns the process's exit status.
#include <filesystem>
#include <vector>

int bench_previews(int argc, char** argv);
int bench_zip(int argc, char** argv);
int bench_pdf(int argc, char** argv);
int bench_profile(int argc, char** argv);
int bench_share_list(int argc, char** argv);

// The photos of a folder that the previews take, sorted by name.
std::vector<std::filesystem::path> photos_in(const std::filesystem::path& dir);
