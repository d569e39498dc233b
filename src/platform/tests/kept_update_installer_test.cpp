// The Linux stand-in installer keeps the verified package and records each
// update it was given beside it.
#include "platform/linux/kept_update_installer.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

namespace korva::platform::linux_impl {
namespace {

namespace fs = std::filesystem;

TEST(KeptUpdateInstaller, KeepsAndRecordsEveryUpdateBesideItsFileAndRefusesAMissingFile) {
  const fs::path dir = fs::temp_directory_path() / ("korva-kept-updates-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "0.11.2");
  fs::create_directories(dir / "0.11.3");
  std::ofstream(dir / "0.11.2" / "korva.tar.gz") << "two";
  std::ofstream(dir / "0.11.3" / "korva.tar.gz") << "three";

  KeptUpdateInstaller installer;
  auto kept = installer.install({"0.11.2", "linux-x86_64", dir / "0.11.2" / "korva.tar.gz", 3});
  ASSERT_TRUE(kept) << kept.error();
  // Not installed: the outcome says where the package stays, so that nothing
  // restarts into the running version.
  EXPECT_EQ(kept->kept_at, dir / "0.11.2" / "korva.tar.gz");
  // A record in another version's folder is a record of its own.
  ASSERT_TRUE(installer.install({"0.11.3", "linux-x86_64", dir / "0.11.3" / "korva.tar.gz", 5}));
  ASSERT_TRUE(installer.install({"0.11.3", "linux-x86_64", dir / "0.11.3" / "korva.tar.gz", 5}));

  auto read = [](const fs::path& p) { return nlohmann::json::parse(std::ifstream(p)); };
  auto two = read(dir / "0.11.2" / "installed.json");
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0], (nlohmann::json{{"version", "0.11.2"},
                                     {"target", "linux-x86_64"},
                                     {"file", (dir / "0.11.2" / "korva.tar.gz").string()},
                                     {"size", 3}}));
  EXPECT_EQ(read(dir / "0.11.3" / "installed.json").size(), 2u);

  auto missing = installer.install({"0.11.4", "linux-x86_64", dir / "0.11.4" / "korva.tar.gz", 1});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "0.11.4"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korva::platform::linux_impl
