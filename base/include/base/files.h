#pragma once
// The few file operations that differ between operating systems: private temporary folders,
// files written beside their target and put in its place in one step, and flushing to disk.
// One implementation per platform (files_posix.cpp, files_win.cpp); paths go to the system as
// they are, on Windows through its wide-character API, so names outside any code page work.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace parvelo::files {

// A new, empty folder with a unique name that begins with `prefix`, in the system's temporary
// folder, readable only by the current user. Every operation here throws std::runtime_error (a
// std::system_error on POSIX) that names the path and says what failed.
std::filesystem::path make_private_temp_folder(const std::string& prefix);

// A temporary folder that is removed with all its content when it goes out of scope.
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
// committed leaves nothing behind.
class ReplacingFile {
  public:
    explicit ReplacingFile(std::filesystem::path target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    void write(const void* data, std::size_t size);
    // Flushes the content to the disk, closes the file and puts it in the target's place.
    void commit();

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temp_path() const { return temp_; }

  private:
    struct Handle;
    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::unique_ptr<Handle> handle_;
};

// Puts `from` in the place of `to` in one step, replacing an existing `to`.
void replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace parvelo::files
