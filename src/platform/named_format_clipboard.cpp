/*
 * Adapts a clipboard that knows formats only by name to one addressed by numbers. A per-process
 * registry maps names to numbers, and Shared holds that registry, the name-based service, the
 * change counter, the size cap and the open flag for both the front object and each opened view.
 * open sets the flag under the mutex, takes one snapshot and returns a NamedOpened that reads and
 * edits its own copy. That view's destructor restores the edited copy once if anything changed,
 * then clears the flag. Numbers are looked up by name on every access, so every listed name is
 * registered the first time it is seen.
 */
#include "platform/named_format_clipboard.h"

#include <algorithm>
#include <optional>

#include "base/text.h"

namespace korva::platform {

struct NamedFormatClipboard::Shared {
  std::shared_ptr<ClipboardOwnerService> formats;
  std::shared_ptr<Clipboard> counter;
  std::size_t max_format_bytes = 0;
  std::mutex mu;
  std::vector<std::string> registered;  // numbered from 0xC000
  bool opened = false;

  // Names match regardless of ASCII case, and the first spelling seen is kept. If "image/png" is
  // the first name registered, both it and a later "IMAGE/PNG" get 0xC000. The Unicode text name
  // never enters the list, so it keeps its fixed number.
  std::uint32_t number_of(std::string_view name) {
    if (name == kUnicodeTextName) return clipboard_format::kUnicodeText;
    std::lock_guard lock(mu);
    for (std::size_t i = 0; i < registered.size(); ++i)
      if (text::ascii_lower(registered[i]) == text::ascii_lower(name)) return static_cast<std::uint32_t>(0xC000 + i);
    registered.emplace_back(name);
    return static_cast<std::uint32_t>(0xC000 + registered.size() - 1);
  }
  // The reverse of number_of. A number at or above 0xC000 that was never handed out, or any other
  // number except Unicode text, has no name.
  std::optional<std::string> name_of(std::uint32_t format) {
    if (format == clipboard_format::kUnicodeText) return std::string(kUnicodeTextName);
    std::lock_guard lock(mu);
    if (format >= 0xC000 && format - 0xC000 < registered.size()) return registered[format - 0xC000];
    return std::nullopt;
  }
};

namespace {

// Each UTF-16 unit is written low byte first, and two zero bytes end the block, so "A" becomes 41
// 00 00 00.
std::vector<std::uint8_t> utf16_block(const std::vector<std::uint8_t>& utf8) {
  std::vector<std::uint8_t> out;
  for (char16_t u : text::utf16_of_utf8(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()))) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Reads little-endian pairs up to the first zero unit or the end of the block, and drops an odd
// trailing byte. For example, 41 00 42 00 00 00 gives "AB".
std::vector<std::uint8_t> utf8_of_block(std::span<const std::uint8_t> block) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
    const auto u = static_cast<char16_t>(block[i] | (block[i + 1] << 8));
    if (u == 0) break;
    units += u;
  }
  std::string utf8 = text::utf8_of_utf16(units);
  return {utf8.begin(), utf8.end()};
}

class NamedOpened final : public OpenedClipboard {
 public:
  NamedOpened(std::shared_ptr<NamedFormatClipboard::Shared> shared, ClipboardSnapshot content)
      : shared_(std::move(shared)), content_(std::move(content)) {}

  // A destructor cannot report the restore's result, so it is dropped. The flag is cleared only
  // after the restore, so the next open cannot take its snapshot before the edits are in place.
  ~NamedOpened() override {
    if (changed_) (void)shared_->formats->restore(content_);
    std::lock_guard lock(shared_->mu);
    shared_->opened = false;
  }

  std::vector<std::uint32_t> formats() override {
    std::vector<std::uint32_t> out;
    // Listing the formats registers every name it has not seen before.
    for (const ClipboardFormat& f : content_.formats) out.push_back(shared_->number_of(f.name));
    return out;
  }
  bool is_available(std::uint32_t format) override { return find(format) != nullptr; }
  // The size is that of the converted block, so Unicode text reports its UTF-16 byte count
  // including the terminator, not the stored UTF-8 length.
  std::optional<std::size_t> data_size(std::uint32_t format) override {
    auto block = data(format);
    if (!block) return std::nullopt;
    return block->size();
  }
  std::optional<std::vector<std::uint8_t>> data(std::uint32_t format) override {
    const ClipboardFormat* f = find(format);
    if (!f) return std::nullopt;
    if (format == clipboard_format::kUnicodeText) return utf16_block(f->data);
    return f->data;
  }
  std::unique_ptr<ClipboardBitmap> copy_bitmap() override { return nullptr; }
  // Clears only the view's copy; the selection itself changes when the view closes.
  std::expected<void, std::string> empty() override {
    content_.formats.clear();
    changed_ = true;
    return {};
  }
  // Only Unicode text or a number this registry handed out is accepted. An entry with exactly the
  // same name is replaced, and the new one goes to the end of the list.
  bool set_data(std::uint32_t format, std::span<const std::uint8_t> bytes) override {
    auto name = shared_->name_of(format);
    if (!name) return false;
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    if (format == clipboard_format::kUnicodeText) data = utf8_of_block(bytes);
    std::erase_if(content_.formats, [&](const ClipboardFormat& f) { return f.name == *name; });
    content_.formats.push_back({std::move(*name), std::move(data)});
    changed_ = true;
    return true;
  }
  bool set_bitmap(std::unique_ptr<ClipboardBitmap>) override { return false; }

 private:
  // A linear scan that numbers each name as it goes, so it can register names as a side effect.
  const ClipboardFormat* find(std::uint32_t format) {
    for (const ClipboardFormat& f : content_.formats)
      if (shared_->number_of(f.name) == format) return &f;
    return nullptr;
  }

  std::shared_ptr<NamedFormatClipboard::Shared> shared_;
  ClipboardSnapshot content_;
  bool changed_ = false;
};

}  // namespace

NamedFormatClipboard::NamedFormatClipboard(std::shared_ptr<ClipboardOwnerService> formats,
                                           std::shared_ptr<Clipboard> counter, std::size_t max_format_bytes)
    : shared_(std::make_shared<Shared>()) {
  shared_->formats = std::move(formats);
  shared_->counter = std::move(counter);
  shared_->max_format_bytes = max_format_bytes;
}

std::expected<std::unique_ptr<OpenedClipboard>, std::string> NamedFormatClipboard::open() {
  {
    std::lock_guard lock(shared_->mu);
    // A second open is refused while a view is alive. A failed snapshot below clears the flag
    // again, so a failed open does not block later ones.
    if (shared_->opened) return std::unexpected(std::string("the clipboard is open already"));
    shared_->opened = true;
  }
  auto content = shared_->formats->snapshot(shared_->max_format_bytes);
  if (!content) {
    std::lock_guard lock(shared_->mu);
    shared_->opened = false;
    return std::unexpected(content.error());
  }
  return std::make_unique<NamedOpened>(shared_, std::move(*content));
}

std::uint32_t NamedFormatClipboard::register_format(std::string_view name) {
  // An empty name gives 0, which the registry never hands out.
  if (name.empty()) return 0;
  return shared_->number_of(name);
}

// The count comes from the counter clipboard, not from edits made through views here.
std::uint64_t NamedFormatClipboard::sequence_number() { return shared_->counter->change_count(); }

}  // namespace korva::platform
