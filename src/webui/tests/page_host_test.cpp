/*
 * Checks host_os against uname on Linux, and that page_host_object writes the label, os, asset
 * base and system languages in that fixed key order. The exact dump text is compared, so key order
 * and nulls both count. A null languages value stays null in the object.
 */
#include "webui/page_host.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

namespace korva::webui {
namespace {

TEST(PageHost, DescribesTheWindowAndItsSystemInTheDocumentedOrder) {
  HostOs os = host_os();
  struct utsname u;
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(os.platform, "linux");
  EXPECT_EQ(os.os_type, "Linux");
  EXPECT_EQ(os.arch, u.machine);

  nlohmann::ordered_json languages = {{"languages", {"fr", "en"}}, {"chinese_script", nullptr}};
  auto object = page_host_object({"korva_popup", os, "asset://localhost/", languages});
  EXPECT_EQ(object.dump(), std::string(R"({"label":"korva_popup","os":{"platform":"linux","type":"Linux","arch":")") +
                               u.machine +
                               R"("},"assetBase":"asset://localhost/","systemLanguages":{"languages":["fr","en"],"chinese_script":null}})");
  EXPECT_TRUE(page_host_object({"main", os, "asset://localhost/", nullptr})["systemLanguages"].is_null());
}

}  // namespace
}  // namespace korva::webui
