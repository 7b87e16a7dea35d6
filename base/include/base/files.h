// SPDX-License-Identifier: MIT
#pragma once
// The few file operations that differ between operating systems: private temporary folders,
// files written beside their target and put in its place in one step, and flushing to disk.
// One implementation per platform (files_posix.cpp, files_win.cpp); paths go to the system as
// they are, on Windows through its wide-character API, so names outside any code page work.
//
// Every operation throws std::runtime_error on failure, with a German text that says what
// failed, names the path and gives the system's reason in parentheses:
// "Datei kann nicht geschrieben werden: /pfad/Bilder.pdf (Permission denied)". Failures of the
// replacing file and of replace() are WriteErrors, which also say why in terms of the disk.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace parvelo::files {

// Why a file could not be written, as far as the user can do something about it.
enum class WriteProblem { no_space, refused, other };

// A file that could not be created, written, flushed or put in place.
class WriteError : public std::runtime_error {
  public:
    WriteError(const std::string& text, WriteProblem problem, std::string reason)
        : std::runtime_error(text), problem_(problem), reason_(std::move(reason)) {}
    WriteProblem problem() const { return problem_; }
    // The system's own text, "No space left on device" say.
    const std::string& reason() const { return reason_; }

  private:
    WriteProblem problem_;
    std::string reason_;
};

// A new, empty folder with a unique name that begins with `prefix` (UTF-8), in the system's
// temporary folder, that only the current user can open: mode 0700 on POSIX; on Windows a
// protected DACL with the current user as its only entry, inherited by everything made in it.
// The path is absolute and free of symbolic links.
std::filesystem::path make_private_temp_folder(const std::string& prefix);

// A private temporary folder that is removed with all its content when it goes out of scope.
class TempFolder {
  public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A file that is written under a unique temporary name beside `target` and takes the target's
// place only in commit(): an existing target stays whole until then, and a file that is never
// committed (or whose commit fails) leaves nothing behind. Errors name the target.
class ReplacingFile {
  public:
    explicit ReplacingFile(std::filesystem::path target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    void write(const void* data, std::size_t size);
    // Flushes the content to the disk, closes the file and puts it in the target's place.
    // Once called, the object is done, whether it succeeded or not.
    void commit();

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temp_path() const { return temp_; }

  private:
    struct Handle;
    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::unique_ptr<Handle> handle_;
};

// An exclusive lock on a file, held from construction until the object goes, or until its
// process ends in whatever way (a crash or a kill included): the system drops it with the
// process, so a lock file left behind never blocks. Another process, or another FileLock of this
// one, does not get it meanwhile; child processes do not inherit it. The file is created when
// missing, left empty and never deleted. Throws when the file can be neither opened nor created.
// POSIX: flock() on a descriptor of its own; Windows: the file opened without sharing.
class FileLock {
  public:
    explicit FileLock(const std::filesystem::path& file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // False when another holder had the lock at construction.
    bool held() const;

  private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// A fresh name for a temporary file of `target`, beside it, for a file that a library writes
// under that name by itself (libzip, say) before replace() puts it in the target's place:
// "~$parvelo-{target's name}.{number}.tmp". Temporary files lie in the OneDrive folder, and a
// crash leaves them there; the sync client skips names that begin with "~$" or end in ".tmp"
// (other sync clients skip "~…" or "….tmp"), so it uploads none of them, and the fixed prefix
// tells remove_leftovers that they are the program's own. libzip's own temporary file of such
// a name ("{name}.XXXXXX") still begins with "~$".
std::filesystem::path temp_name_beside(const std::filesystem::path& target);

// True for a file name that temp_name_beside gives, libzip's temporary file of one, or the
// name that earlier versions gave a temporary file of a PDF, ZIP or WebP file
// (".{target's name}.{number}"): what a crash can leave behind.
bool is_leftover_name(const std::filesystem::path& name);

// Deletes the regular files directly in `folder` whose names are leftovers (is_leftover_name);
// links and everything else stay, nothing is followed. Goes on past every error and returns
// how many were deleted. Only for folders that no other step is writing into at the time.
std::size_t remove_leftovers(const std::filesystem::path& folder);

// The longest path that the system's file calls take, in the units of its names (bytes on POSIX,
// UTF-16 units on Windows, where the program uses no long-path prefix: MAX_PATH less its end).
std::size_t longest_path();

// How copy_file_cheaply made its copy.
enum class CopyKind {
    clone,  // the file system shares the data until one side changes (a reflink, Linux FICLONE)
    plain,  // the data was copied
};

// Makes `to`, which must not exist, a copy of the regular file `from` that shares nothing with
// it: a change to one never reaches the other. Uses the file system's clone where it has one
// (btrfs, XFS, bcachefs …), which costs no room and no time, else copies the data; keeps the
// modification time. Throws on failure, with nothing left at `to`.
// POSIX: ioctl FICLONE, else read and write; Windows: CopyFileW.
CopyKind copy_file_cheaply(const std::filesystem::path& from, const std::filesystem::path& to);

// The running program's file, absolute; empty when the system does not say.
std::filesystem::path running_program();

// True when a new file can be made in `folder` (tried with a temporary file that goes at once).
bool can_create_files_in(const std::filesystem::path& folder);

// One name in a folder, and what the name itself is (a link is not followed).
struct FolderEntry {
    // A symbolic link, or on Windows any reparse point (a junction, a directory link).
    enum class Kind { file, folder, link, other };
    std::filesystem::path path;  // the folder's path and the name
    Kind kind = Kind::other;
};

// The names in `folder` (not "." and ".."), in the system's order; none, with the reason in `ec`,
// when it cannot be listed. On Windows through FindFirstFileExW: mingw's directory_iterator
// lists the working folder instead of one whose path is longer than 260 characters.
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& ec);

// Deletes a file or folder with all its content, going on past every error: whatever cannot be
// deleted stays on the disk. A link inside (a symbolic link; on Windows also a junction or any
// other reparse point, told by the system's own attributes) is removed as the link, and what it
// points to stays: libstdc++ on Windows takes a junction for the folder it names.
void remove_tree_ignoring_errors(const std::filesystem::path& p);

// Puts `from` in the place of `to` in one step, replacing an existing `to`; both lie in the
// same folder (or at least on the same drive).
void replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace parvelo::files
