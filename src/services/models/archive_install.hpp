// Installing a variant's executable from a zip archive or disk image.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::models {

// Installing the one executable file of a variant that is downloaded as a zip
// archive or a disk image: the file named like the variant's `fileName` is
// taken out, put in the install folder, made executable, and the download is
// removed.

// Extracts the first entry, in the archive's directory order, whose whole
// name or last name component equals `file_name` (folders and symbolic links
// never match) to `folder / file_name` and widens the file's permission bits
// by 0o755. Answers the installed file's path. When nothing matches: "Could
// not find '<file_name>' inside the downloaded zip archive". An entry larger
// than `max_size`, than 1,000 times its compressed size or than the free space
// of the folder's disk less a margin (`zip::spare_room`; `free_bytes` stands
// for that free space when given) is refused before anything is written; on
// any failure no partial file is left and an earlier installed file stays as
// it was. The archive is deleted in every case. Errors of the extraction name
// the entry.
std::expected<std::filesystem::path, std::string> install_from_zip(
    const std::filesystem::path& archive, const std::filesystem::path& folder,
    std::string_view file_name, uint64_t max_size,
    std::optional<uint64_t> free_bytes = std::nullopt);

// Shows the files of a disk image in a folder and takes them away again.
class DiskImageTool {
 public:
  virtual ~DiskImageTool() = default;
  // Makes the image's files appear in `mount_dir`, an existing empty folder.
  // An error text when the tool cannot be started; false when it ran and
  // failed.
  virtual std::expected<bool, std::string> attach(const std::filesystem::path& image,
                                                  const std::filesystem::path& mount_dir) const = 0;
  // Undoes `attach`. True when `mount_dir` holds only ordinary files again,
  // which may then be removed.
  virtual bool detach(const std::filesystem::path& mount_dir) const = 0;
  // Before `attach`: refuses an image whose files, put in `mount_dir`, would
  // take more than `max_size` bytes or the free space there less a margin
  // (`zip::spare_room`). Nothing to check
  // where attaching writes nothing.
  virtual std::expected<void, std::string> check_size(const std::filesystem::path&, uint64_t,
                                                      const std::filesystem::path&) const {
    return {};
  }
};

// A tool run the way the macOS disk-image tool is: `<program> attach
// -nobrowse -mountpoint <dir> <image>` and `<program> detach <dir>`, each
// succeeding with exit status 0.
class MountingDiskImageTool final : public DiskImageTool {
 public:
  explicit MountingDiskImageTool(std::string program) : program_(std::move(program)) {}
  std::expected<bool, std::string> attach(const std::filesystem::path& image,
                                          const std::filesystem::path& mount_dir) const override;
  bool detach(const std::filesystem::path& mount_dir) const override;

 private:
  std::string program_;
};

// Where no disk images can be mounted: 7-Zip (`7zz x`) extracts the image's
// files into the folder; detaching has nothing to undo. Without the program
// attaching fails with "7-Zip (7zz) is needed to unpack disk images; install
// the 7zip package".
class ExtractingDiskImageTool final : public DiskImageTool {
 public:
  explicit ExtractingDiskImageTool(std::string program = "7zz") : program_(std::move(program)) {}
  std::expected<bool, std::string> attach(const std::filesystem::path& image,
                                          const std::filesystem::path& mount_dir) const override;
  bool detach(const std::filesystem::path&) const override { return true; }
  // Adds up the sizes 7-Zip lists for the image's files.
  std::expected<void, std::string> check_size(
      const std::filesystem::path& image, uint64_t max_size,
      const std::filesystem::path& mount_dir) const override;

 private:
  std::string program_;
};

// `hdiutil` on macOS, 7-Zip elsewhere.
const DiskImageTool& system_disk_image_tool();

// Attaches the image at a folder of its own (made private to this install in
// the temporary folder), copies the file named `file_name` (or, failing
// that, "HandBrakeCLI") to `folder / file_name` with its permission bits
// widened by 0o755, detaches the image and deletes it (also when the install
// fails). An image whose files would take more than `max_size` bytes once
// unpacked (`DiskImageTool::check_size`), or whose file is larger, is refused
// before anything is written. Answers the installed
// file's path, or "Failed to mount DMG", or "Could not find '<file_name>'
// inside the DMG". The mount folder's contents are removed only once the
// image is detached.
std::expected<std::filesystem::path, std::string> install_from_disk_image(
    const std::filesystem::path& image, const std::filesystem::path& folder,
    std::string_view file_name, uint64_t max_size,
    const DiskImageTool& tool = system_disk_image_tool());

// The first regular file named `name` below `dir`, searched depth first in
// the order the file system lists entries. Symbolic links are neither
// followed nor matched, so a link out of the folder leads nowhere.
std::optional<std::filesystem::path> find_binary_in_dir(const std::filesystem::path& dir,
                                                        std::string_view name);

}  // namespace corvane::models
