// SPDX-License-Identifier: MIT
#pragma once
// The sub-commands of parvelo-bench; each returns the process's exit status.

int bench_previews(int argc, char** argv);
int bench_zip(int argc, char** argv);
int bench_pdf(int argc, char** argv);
int bench_profile(int argc, char** argv);
