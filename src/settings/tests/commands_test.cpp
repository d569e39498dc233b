/*
 * Checks how the settings record and its commands are described to the IPC layer. Describing
 * AppSettings gives a reference to a named type. That type's fields follow kAppSettingsKeys in
 * order and are all optional, and the named types the record uses are registered too. Describing
 * it a second time must leave the TypeRegistry unchanged. A second test registers the settings
 * commands and reads their metadata from a fresh TypeRegistry to check each command's result form.
 */
#include <gtest/gtest.h>

#include "ipc/registry.h"
#include "settings/commands.h"

namespace korva::settings {
namespace {

using ipc::SchemaType;

TEST(SettingsDescription, SixtySevenOptionalFieldsInDeclarationOrderRegisteredOnce) {
  ipc::TypeRegistry types;
  // schema returns only a Reference, so the record's body is looked up below by its identity under
  // "src/settings".
  SchemaType ref = ipc::Wire<AppSettings>::schema(types);
  ASSERT_EQ(ref.kind, SchemaType::Kind::Reference);
  // Size after the first description, compared at the end with the size after a second one to show
  // nothing is registered twice.
  std::size_t count = types.size();
  const ipc::NamedType* named = types.find(ipc::TypeIdentity::of("src/settings", "AppSettings"));
  ASSERT_NE(named, nullptr);
  const SchemaType& body = named->definition;
  // The counts must match, and the loop pairs field i with key i, so declaration order is checked
  // as well as the set of names.
  ASSERT_EQ(body.fields.size(), kAppSettingsKeys.size());
  for (std::size_t i = 0; i < body.fields.size(); ++i) {
    EXPECT_EQ(body.fields[i].name, kAppSettingsKeys[i]);
    EXPECT_TRUE(body.fields[i].optional) << kAppSettingsKeys[i];
  }
  // The record's named types: the enumerations, the three sub-records and the key map.
  for (const char* name : {"ShortcutBinding", "PostProcessProvider", "LLMPrompt", "SecretMap", "ShortcutActivation",
                           "SoundTheme", "OverlayPosition", "LogLevel", "ModelUnloadTimeout",
                           "RecordingRetentionPeriod", "PasteMethod", "ClipboardHandling", "AutoSubmitKey",
                           "PostProcessApiFormat", "Theme", "KeyboardImplementation", "TypingTool", "ChineseScript",
                           "TranscribeAcceleratorSetting", "VadBackend", "LanguageDetectionMode", "OverlayStyle"}) {
    EXPECT_NE(types.find(ipc::TypeIdentity::of("src/settings", name)), nullptr) << name;
  }
  const ipc::NamedType* script = types.find(ipc::TypeIdentity::of("src/settings", "ChineseScript"));
  ASSERT_NE(script, nullptr);
  ASSERT_EQ(script->definition.variants.size(), 4u);  // the legacy "traditional" is no variant
  // Index 2 being traditional_tw fixes the variant order; reordering the enumeration would fail
  // this.
  EXPECT_EQ(script->definition.variants[2].name, "traditional_tw");

  // A second description adds nothing.
  ipc::Wire<AppSettings>::schema(types);
  EXPECT_EQ(types.size(), count);
}

TEST(SettingsDescription, CommandsAreRegisteredAsTheTableSays) {
  ipc::Registry registry;
  register_settings_commands(registry);
  EXPECT_TRUE(registry.contains("get_app_settings"));
  EXPECT_TRUE(registry.contains("get_default_settings"));
  EXPECT_TRUE(registry.contains("get_retention_hold"));
  ipc::TypeRegistry types;
  // Metadata is built against its own TypeRegistry, so AppSettings is named there and not in the
  // first test's registry.
  auto descriptors = registry.command_metadata(types);
  ASSERT_EQ(descriptors.size(), 3u);
  for (const auto& d : descriptors) {
    EXPECT_FALSE(d.asynchronous) << d.name;
    EXPECT_TRUE(d.arguments.empty()) << d.name;
    // get_retention_hold is the one command with a plain value result; the other two must be
    // fallible with AppSettings as their ok type.
    if (d.name == "get_retention_hold") {
      EXPECT_EQ(d.result.form, ipc::CommandResult::Form::Value);
      continue;
    }
    EXPECT_EQ(d.result.form, ipc::CommandResult::Form::Fallible) << d.name;
    ASSERT_TRUE(d.result.ok) << d.name;
    EXPECT_EQ(d.result.ok->name, "AppSettings") << d.name;
  }
}

}  // namespace
}  // namespace korva::settings
