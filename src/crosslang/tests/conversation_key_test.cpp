#include "crosslang/conversation_key.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace korva::crosslang {
namespace {

struct KeyCase {
  std::string_view executable;
  std::string_view title;
  std::string_view app;
  std::string_view clean_title;
  std::string_view id;
};

TEST(ConversationKey, CleansTitlesAndNamesTheApplication) {
  const KeyCase cases[] = {
      {R"(C:\Users\x\AppData\Local\WhatsApp\WhatsApp.exe)", "(3) Chat with Anna - WhatsApp", "WhatsApp",
       "Chat with Anna", "whatsapp|chat with anna"},
      // Both trailing segments name applications.
      {"chrome.exe", "Team chat | Slack - Google Chrome", "chrome", "Team chat", "chrome|team chat"},
      {"notepad.exe", "● notes.txt - Notepad", "notepad", "notes.txt", "notepad|notes.txt"},
      // The title is the application itself.
      {"Discord.EXE", "Discord", "Discord", "", "discord|"},
      // Another application's name alone stays: only the owner empties a title.
      {"/usr/bin/firefox", "Telegram", "firefox", "Telegram", "firefox|telegram"},
      {"signal", "Family (2)", "signal", "Family", "signal|family"},
      {"signal", "Family [12+]", "signal", "Family", "signal|family"},
      {"signal", "[5+] Family group", "signal", "Family group", "signal|family group"},
      // Every leading mark goes, one per pass.
      {"app", "● (3) 💬 Name", "app", "Name", "app|name"},
      {"app", "⭐️ Starred", "app", "Starred", "app|starred"},
      // A hyphen without spaces does not separate; middle segments stay.
      {"app", "Jean-Pierre", "app", "Jean-Pierre", "app|jean-pierre"},
      {"app", "A - Slack - B", "app", "A - Slack - B", "app|a - slack - b"},
      // Leading app segments go too; the new first segment loses its separator.
      {"Teams.exe", "Microsoft Teams | Chat — Design review · Week 3", "Teams", "Chat — Design review · Week 3",
       "teams|chat — design review · week 3"},
      // Invisible characters and runs of blanks.
      {"app", "Ann\u200B\u200D\uFEFF  \t Lee", "app", "Ann Lee", "app|ann lee"},
      {"", "Title", "", "Title", "|title"},
      {"app.exe", "", "app", "", "app|"},
      {"Notes.APP", "x", "Notes", "x", "notes|x"},
      {"app.exe.bak", "x", "app.exe.bak", "x", "app.exe.bak|x"},
      // Full lower-case mapping in the id, the title keeps its case.
      {"app", "Straße ÉTÉ", "app", "Straße ÉTÉ", "app|straße été"},
  };
  for (const KeyCase& c : cases) {
    ConversationKey key = conversation_key({std::string(c.executable), std::string(c.title)});
    EXPECT_EQ(key.app, c.app) << c.executable << " / " << c.title;
    EXPECT_EQ(key.title, c.clean_title) << c.executable << " / " << c.title;
    EXPECT_EQ(key.id, c.id) << c.executable << " / " << c.title;
  }
}

TEST(ConversationKey, UnreadMarksDoNotChangeTheId) {
  std::string exe = R"(C:\Program Files\Telegram Desktop\Telegram.exe)";
  std::string id = conversation_key({exe, "Anna – Telegram"}).id;
  for (std::string_view title : {"(1) Anna – Telegram", "● Anna (12) – Telegram", "Anna\u200B – Telegram Desktop"})
    EXPECT_EQ(conversation_key({exe, std::string(title)}).id, id) << title;
}

TEST(ConversationKey, SharedPatternsServeConcurrentCallers) {
  std::vector<std::thread> threads;
  std::vector<std::string> ids(8);
  for (std::size_t i = 0; i < ids.size(); ++i)
    threads.emplace_back([&ids, i] { ids[i] = conversation_key({"WhatsApp.exe", "(3) Anna - WhatsApp"}).id; });
  for (std::thread& t : threads) t.join();
  for (const std::string& id : ids) EXPECT_EQ(id, "whatsapp|anna");
}

TEST(IsAppNameSegment, WholeNamesOnly) {
  EXPECT_TRUE(is_app_name_segment(" Google Chrome ", "x"));
  EXPECT_TRUE(is_app_name_segment("MyApp", "myapp"));
  EXPECT_FALSE(is_app_name_segment("Chrome Canary", "x"));
  EXPECT_FALSE(is_app_name_segment("  ", ""));
}

}  // namespace
}  // namespace korva::crosslang
