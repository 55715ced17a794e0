#include <gtest/gtest.h>
#include <stdlib.h>

#include "test_dir.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {
namespace {

using test::TempDir;
using test::write_file;

constexpr const char* kMountinfo =
    "21 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "26 21 0:24 / /dev/shm rw,relatime shared:5 - tmpfs tmpfs rw\n"
    "40 21 8:17 / /media/u/CARD rw,nosuid,nodev shared:20 - vfat /dev/sdb1 rw,fmask=0022\n"
    "41 21 8:33 / /mnt/ex rw master:3 - exfat /dev/sdc1 rw\n"
    "42 21 0:50 / /mnt/fx rw - fuse.exfat /dev/sdd1 rw,user_id=0\n"
    "43 21 8:49 / /mnt/my\\040card rw shared:7 master:2 - ext4 /dev/sde1 rw\n"
    "44 21 8:65 / /mnt/stick rw - ext4 /dev/sdf1 rw\n"
    "45 21 8:16 / /mnt/whole rw - ext4 /dev/sdb rw\n"
    "46 21 0:51 / /run/media/u/SD rw - fuseblk /dev/sdg1 rw\n"
    "47 21 8:2 / /mnt/ex/over rw - ext4 /dev/sda2 rw\n"
    "garbage line\n";

constexpr uint64_t kExt4 = 0xEF53, kFuse = 0x65735546, kMsdos = 0x4d44, kExfat = 0x2011BAB0;

TEST(FatFamily, CannedMounts) {
  struct Case {
    const char* path;
    uint64_t type;
    bool fat;
  } cases[] = {
      {"/media/u/CARD/DCIM/IMG_1.JPG", kMsdos, true},
      {"/media/u/CARD", kMsdos, true},
      {"/mnt/ex/DCIM", kExfat, true},
      {"/mnt/fx/DCIM", kFuse, true},
      {"/mnt/ex/over/x", kExt4, false},  // a mount over the card's folder
      {"/home/u/Pictures", kExt4, false},
      {"/", kExt4, false},
      {"/media/u/CARDS/x", kExt4, false},   // a sibling, not the card
      {"/run/media/u/SD/x", kFuse, false},  // fuseblk without a FAT type
      {"/anything", kMsdos, true},          // the kernel's own answer wins
      {"/anything", kExfat, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_fat_family_volume_in(c.path, kMountinfo, c.type), c.fat) << c.path;
  EXPECT_FALSE(is_fat_family_volume_in("/media/u/CARD", "", kExt4));
}

TEST(FatFamily, RealVolumeAndOverride) {
  TempDir d;
  EXPECT_FALSE(is_fat_family_volume(d.path()));
  EXPECT_FALSE(is_fat_family_volume(d / "not/yet/there.jpg"));
  setenv("ZS_TEST_SET", "fat=1", 1);
  seams::reload();
  EXPECT_TRUE(is_fat_family_volume(d.path()));
  unsetenv("ZS_TEST_SET");
  seams::reload();
}

// A sysfs-like tree: class/block entries are links into devices/, where a
// partition lies inside the folder of the disk holding it.
class Removable : public testing::Test {
 protected:
  void SetUp() override {
    fs::path dev = dir_ / "devices/pci0/block";
    disk("sda", "8:0", "0");
    part("sda", "sda2", "8:2");
    disk("sdb", "8:16", "1");
    part("sdb", "sdb1", "8:17");
    disk("sde", "8:48", "0");
    part("sde", "sde1", "8:49");
    disk("sdf1", "8:65", "1");  // a flagged device without partitions
    fs::create_directories(dir_ / "class/block");
  }
  void disk(const char* name, const char* devno, const char* removable) {
    fs::path p = dir_ / "devices/pci0/block" / name;
    fs::create_directories(p);
    write_file(p / "dev", std::string(devno) + "\n");
    write_file(p / "removable", std::string(removable) + "\n");
    link(name, p);
  }
  void part(const char* disk_name, const char* name, const char* devno) {
    fs::path p = dir_ / "devices/pci0/block" / disk_name / name;
    fs::create_directories(p);
    write_file(p / "dev", std::string(devno) + "\n");
    write_file(p / "partition", "1\n");
    link(name, p);
  }
  void link(const char* name, const fs::path& target) {
    fs::create_directories(dir_ / "class/block");
    fs::create_directory_symlink(fs::relative(target, dir_ / "class/block"),
                                 dir_ / "class/block" / name);
  }
  TempDir dir_;
};

TEST_F(Removable, CannedMountsAndDevices) {
  fs::path sys = dir_ / "class/block";
  struct Case {
    const char* path;
    bool removable;
  } cases[] = {
      {"/media/u/CARD/DCIM", true},  // under /media/, and sdb is flagged
      {"/run/media/u/SD/x", true},   // under /run/media/ though no device
      {"/mnt/whole/x", true},        // the flagged disk itself
      {"/mnt/stick", true},          // flagged device
      {"/mnt/my card/DCIM", false},  // escaped mount point, fixed disk
      {"/home/u", false},           {"/", false}, {"/dev/shm/x", false},  // no block device
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_removable_drive_in(c.path, kMountinfo, sys), c.removable) << c.path;

  // The escaped mount point is found: flag its disk and it turns removable.
  write_file(dir_ / "devices/pci0/block/sde/removable", "1\n");
  EXPECT_TRUE(is_removable_drive_in("/mnt/my card/DCIM", kMountinfo, sys));
  EXPECT_FALSE(is_removable_drive_in("/mnt/my", kMountinfo, sys));
  EXPECT_FALSE(is_removable_drive_in("/mnt/stick", kMountinfo, dir_ / "missing"));
}

TEST(RemovableReal, RootIsNotRemovable) {
  EXPECT_FALSE(is_removable_drive("/"));
  EXPECT_FALSE(is_removable_drive(""));
}

}  // namespace
}  // namespace zs
