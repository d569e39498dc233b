/*
 * Turns one screen read of a conversation into memory updates. learn first checks that the read is
 * usable and gives the newest incoming text to the detector. It stops when the result shares the
 * user's base language, and otherwise may store the language. It then deduces a tone from the
 * newest incoming messages and writes it inside memory.update when it should replace what is
 * stored. The two public overloads differ only in the detector they pass in.
 */
#include "crosslang/learning.h"

#include <algorithm>
#include <functional>

#include "base/text.h"
#include "crosslang/language_tags.h"
#include "crosslang/tone.h"

namespace korva::crosslang {

namespace {

using Detect = std::function<std::optional<std::string>(std::string_view)>;

// Someone else wrote in it, and the user's side is known: an own message, or a
// heading naming the partner ("@name").
bool is_usable(const ConversationRead& read) {
  bool incoming = false, own = false;
  // The conditional picks which of the two flags this message sets.
  for (const ConversationRead::Message& m : read.messages) (m.incoming ? incoming : own) = true;
  if (!incoming) return false;
  if (own) return true;
  // Leading white space is skipped; with no heading the read is unusable.
  return read.heading && text::trim_start(*read.heading).starts_with('@');
}

// The newest incoming messages that fit the detection budget (the newest one
// always), in screen order, one a line.
std::string detection_text(const ConversationRead& read) {
  std::vector<const std::string*> taken;
  std::size_t total = 0;
  for (auto it = read.messages.rbegin(); it != read.messages.rend(); ++it) {
    if (!it->incoming) continue;
    std::size_t cost = text::char_count(it->text) + 1;
    // Walks newest first. The budget check is skipped while nothing is taken, so a 1500-character
    // newest message is still taken alone. The walk stops at the first message that would pass
    // 1200, and each message costs its characters plus one for the newline.
    if (!taken.empty() && total + cost > kLearningDetectionBudget) break;
    total += cost;
    taken.push_back(&it->text);
  }
  std::string out;
  // Taken newest first but joined oldest first, to restore screen order.
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    if (!out.empty()) out += '\n';
    out += **it;
  }
  return out;
}

std::vector<std::string> tone_samples(const ConversationRead& read) {
  std::vector<std::string> samples;
  for (const ConversationRead::Message& m : read.messages)
    if (m.incoming) samples.push_back(m.text);
  // Keeps the newest kMaxToneSamples by dropping from the front.
  if (samples.size() > kMaxToneSamples) samples.erase(samples.begin(), samples.end() - kMaxToneSamples);
  return samples;
}

std::optional<std::string> learn(ConversationMemory& memory, const ConversationKey& key, const ConversationRead& read,
                                 std::string_view user_language, bool remember_language, const Detect& detect) {
  if (!is_usable(read)) return std::nullopt;
  std::optional<std::string> language = detect(detection_text(read));
  if (!language) return std::nullopt;
  // Checked before storing, so the user's own language is never remembered.
  if (same_base_language(*language, user_language)) return std::nullopt;
  if (remember_language) memory.remember_detected_language(key, *language);

  // Deduced before update, so the callback only compares and writes.
  const ToneProfile profile = tone::infer(tone_samples(read), base_language(*language));
  bool changed = false;
  memory.update([&](KorvaData& data) {
    auto it = data.conversations.find(key.id);
    if (it == data.conversations.end() || profile.samples == 0 || !is_distinctive(profile)) return;
    ConversationEntry& entry = it->second;
    // A chosen tone is never replaced by a deduced one.
    if (entry.tone && entry.tone->source == ToneSource::Chosen) return;
    if (entry.tone && entry.tone->profile == profile) return;
    const std::int64_t now = memory.now_seconds();
    entry.tone = ConversationTone{profile, ToneSource::Detected, now};
    entry.updated_at = now;
    changed = true;
  });
  // Emitted outside update and only when the tone was written; storing the language alone does not
  // trigger it here.
  if (changed) memory.emit_changed();
  return language;
}

}  // namespace

bool is_distinctive(const ToneProfile& p) {
  if (p.address || p.register_ != Register::Neutral) return true;
  return p.samples >= kMinWeakProfileSamples && (p.laughter || p.emoji != EmojiUse::None);
}

std::optional<std::string> learn_from_conversation(ConversationMemory& memory, const ConversationKey& key,
                                                   const ConversationRead& read, std::string_view user_language,
                                                   bool remember_language) {
  return learn(memory, key, read, user_language, remember_language,
               [](std::string_view text) { return detect_language(text); });
}

std::optional<std::string> learn_from_conversation(ConversationMemory& memory, const ConversationKey& key,
                                                   const ConversationRead& read, std::string_view user_language,
                                                   bool remember_language, const LanguageScorer& scorer) {
  return learn(memory, key, read, user_language, remember_language,
               [&scorer](std::string_view text) { return detect_language(text, scorer); });
}

}  // namespace korva::crosslang
