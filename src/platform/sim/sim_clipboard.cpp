/*
 * Simulates a clipboard whose content is a list of named entries, kept in one shared Board guarded
 * by a single mutex. Every change of the content goes through Board::changed, which counts it,
 * records it and queues a "lost" request to the current owner. An owner publishes a delayed text
 * entry. Readers (read_text, snapshot and the format view's read) call Board::render, which drops
 * the board lock, queues a read on the owner's line and waits for the owner's run loop to handle
 * it. A read made on the owner's creating thread is handled inline instead. SimOpened gathers its
 * writes and commits them as one change when it is destroyed, and maps entry names to numbers
 * through the standard names or the names registered from 0xC000.
 */
#include "platform/sim/sim_clipboard.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"

namespace korva::platform::sim {

namespace {

using namespace std::chrono_literals;

// How long a reader waits for an owner to render before it gives up, as a
// system gives up on an owner that does not answer.
constexpr auto kRenderWait = 5s;

// Copies the characters as raw bytes, with no terminator added.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Little-endian, lowest byte first: 0x0409 gives {0x09, 0x04, 0x00, 0x00}.
std::vector<std::uint8_t> u32_bytes(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// The inverse of u32_bytes. The caller must ensure at + 3 is inside `b`: describe and read_image
// check for at least 8 bytes before reading at offsets 0 and 4.
std::uint32_t read_u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// One named format on the board. When `delayed` is set, `data` stays empty and the text lives in
// Board::delayed_text until a reader renders it or the owner is destroyed.
struct Entry {
  std::string name;
  std::vector<std::uint8_t> data;
  bool readable = true;
  bool delayed = false;  // the owner's text, rendered on demand
};

// Created at construction, Published after a publish, Running once run starts, and Done when run
// returns or the owner is destroyed. A reader waiting in render stops on Done.
enum class OwnerState { Created, Published, Running, Done };

// One item of an owner's queue. The loop sets `done` under the line's mutex, and a waiting reader
// checks it under that same mutex.
struct Request {
  bool lost = false;  // else a read
  bool done = false;
};

}  // namespace

// One owner's queue and loop state, shared by the owner and the board.
struct OwnerLine {
  // Guards every field of the line. The board mutex is always taken before it, never after.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Request>> queue;
  OwnerState state = OwnerState::Created;
  // True while the loop runs a callback with the line unlocked; wait_owners_idle treats this as
  // not idle.
  bool busy = false;
  SteadyTime next_tick{};
  // The thread that constructed the owner. render compares it with the reader's thread, because a
  // read on this thread would otherwise wait on a queue that only this thread drains.
  std::thread::id thread = std::this_thread::get_id();
  // Set only while run is active; the inline path of render checks it for null.
  ClipboardOwnerEvents* events = nullptr;
};

// Shared by SimClipboard, its owners and its opened views through shared_ptr, so it lives as long
// as any of them.
struct SimClipboard::Board {
  explicit Board(std::shared_ptr<Clock> c) : clock(std::move(c)) {}
  std::shared_ptr<Clock> clock;
  // Guards every Board field. changed and ~SimOwner take a line's mutex while holding this one.
  // render releases this one before it takes the line's mutex, which keeps the order from board to
  // line.
  mutable std::mutex mu;
  std::vector<Entry> formats;
  std::shared_ptr<OwnerLine> owner;  // the owner whose text is announced
  std::string delayed_text;
  // The change count; publish also returns it as the new sequence number.
  std::uint64_t count = 0;
  std::optional<std::string> access_failure, create_failure, publish_failure;
  std::vector<Change> changes;
  // Weak, so the board does not keep owners alive. ~SimOwner removes its own entry and any expired
  // ones.
  std::vector<std::weak_ptr<OwnerLine>> lines;  // every owner that exists
  std::size_t renders = 0;
  std::vector<std::string> registered;  // registered format names, numbered from 0xC000
  std::optional<SteadyTime> held_open_until;  // another program has it open
  bool opened = false;                        // an OpenedClipboard of this board lives
  std::size_t open_attempts = 0;

  // Name matching ignores ASCII case, so after registering "Rich" first, "RICH" also returns
  // 0xC000. A new name is appended and gets 0xC000 plus its index.
  std::uint32_t register_name(std::string_view name) {
    for (std::size_t i = 0; i < registered.size(); ++i)
      if (text::ascii_lower(registered[i]) == text::ascii_lower(name)) return static_cast<std::uint32_t>(0xC000 + i);
    registered.emplace_back(name);
    return static_cast<std::uint32_t>(0xC000 + registered.size() - 1);
  }

  std::expected<void, std::string> access() const {
    if (access_failure) return std::unexpected(*access_failure);
    return {};
  }

  // Text wins over an image, and a delayed text reads "<published>". An image needs at least 8
  // bytes: width 2 and height 3 give "<image 2x3>". Otherwise the result is "<empty>" with no
  // entries or "<formats>" with some.
  std::string describe() const {
    for (const Entry& e : formats) {
      if (e.name != kTextFormat) continue;
      if (e.delayed) return "<published>";
      return std::string(e.data.begin(), e.data.end());
    }
    for (const Entry& e : formats) {
      if (e.name == kImageFormat && e.data.size() >= 8)
        return fmt::format("<image {}x{}>", read_u32(e.data, 0), read_u32(e.data, 4));
    }
    return formats.empty() ? "<empty>" : "<formats>";
  }

  // A change of the content: counted, recorded, and the owner loses the
  // clipboard. Called with `mu` held.
  void changed(std::vector<Entry> now) {
    // The lost request is queued before the owner is dropped, so the old owner's loop hears
    // on_lost, and later reads no longer render its text.
    if (owner) {
      {
        std::lock_guard line_lock(owner->mu);
        owner->queue.push_back(std::make_shared<Request>(Request{.lost = true}));
      }
      owner->cv.notify_all();
      owner.reset();
      delayed_text.clear();
    }
    formats = std::move(now);
    ++count;
    // describe reads `formats`, so the record shows the new content only because it was assigned
    // first.
    changes.push_back({clock->now(), describe()});
  }

  // The owner's text for a reader: the owner hears of the read on its own loop
  // (inline when the reader is that loop) and then renders it. Called with
  // `lock` held on `mu`; returns with it held.
  std::expected<std::string, std::string> render(std::unique_lock<std::mutex>& lock) {
    // The owner and its text are copied before unlocking. A change arriving meanwhile resets them
    // on the board, but this read still returns the captured text; the owner's callback only hears
    // that a read happened.
    std::shared_ptr<OwnerLine> line = owner;
    std::string text = delayed_text;
    // Counted even when the wait later fails.
    ++renders;
    // The board lock is released while waiting, because the owner's callbacks and other clipboard
    // calls need it, and changed takes the line's lock while holding it.
    lock.unlock();
    auto relock = [&] { lock.lock(); };
    // A read on the owner's own thread calls on_read directly and returns at once.
    if (line->thread == std::this_thread::get_id()) {
      if (line->events) line->events->on_read();
      relock();
      return text;
    }
    auto request = std::make_shared<Request>();
    std::unique_lock line_lock(line->mu);
    line->queue.push_back(request);
    line->cv.notify_all();
    // Waits in real time, not on the board's clock. The wait also ends when the owner is destroyed
    // or its loop has ended, and counts as answered then. An owner that published but never ran
    // makes the reader wait the full kRenderWait.
    bool answered = line->cv.wait_for(line_lock, kRenderWait,
                                      [&] { return request->done || line->state == OwnerState::Done; });
    line_lock.unlock();
    // Callers expect the lock held on return. Each caller returns at once or uses copies
    // afterwards, since the board may have changed while it was unlocked.
    relock();
    if (!answered) return std::unexpected(std::string("the clipboard owner did not render its text"));
    return text;
  }
};

namespace {

namespace cf = clipboard_format;

// The standard formats kept under a name of their own in the list of named
// formats (the Unicode text is kTextFormat).
constexpr std::pair<std::uint32_t, std::string_view> kStandardNames[] = {
    {cf::kText, "CF_TEXT"},
    {cf::kBitmap, "CF_BITMAP"},
    {cf::kMetafilePict, "CF_METAFILEPICT"},
    {4, "CF_SYLK"},
    {5, "CF_DIF"},
    {6, "CF_TIFF"},
    {cf::kOemText, "CF_OEMTEXT"},
    {cf::kDib, "CF_DIB"},
    {cf::kPalette, "CF_PALETTE"},
    {10, "CF_PENDATA"},
    {11, "CF_RIFF"},
    {12, "CF_WAVE"},
    {cf::kEnhMetafile, "CF_ENHMETAFILE"},
    {15, "CF_HDROP"},
    {cf::kLocale, "CF_LOCALE"},
    {17, "CF_DIBV5"},
    {cf::kOwnerDisplay, "CF_OWNERDISPLAY"},
    {cf::kDspText, "CF_DSPTEXT"},
    {cf::kDspBitmap, "CF_DSPBITMAP"},
    {cf::kDspMetafilePict, "CF_DSPMETAFILEPICT"},
    {cf::kDspEnhMetafile, "CF_DSPENHMETAFILE"},
};

// Little-endian UTF-16 with a NUL unit appended: "A" gives {0x41, 0, 0, 0}.
std::vector<std::uint8_t> utf16_block(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  for (char16_t u : text::utf16_of_utf8(utf8)) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// A Unicode text block as UTF-8, up to its first NUL.
std::string utf8_of_block(std::span<const std::uint8_t> block) {
  std::u16string units;
  // Reads 16-bit little-endian units; an odd trailing byte is ignored.
  for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
    char16_t u = static_cast<char16_t>(block[i] | (block[i + 1] << 8));
    if (u == 0) break;
    units += u;
  }
  return text::utf8_of_utf16(units);
}

// The 8-bit text the system synthesises: ASCII kept, every other character '?'.
std::vector<std::uint8_t> ascii_block(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  for (char16_t u : text::utf16_of_utf8(utf8)) {
    if (u >= 0xDC00 && u <= 0xDFFF) continue;  // the second half of a pair already gave its '?'
    out.push_back(u < 0x80 ? static_cast<std::uint8_t>(u) : '?');
  }
  out.push_back(0);
  return out;
}

// Holds raw pixel bytes; set_bitmap accepts only this type.
class SimBitmap final : public ClipboardBitmap {
 public:
  explicit SimBitmap(std::vector<std::uint8_t> pixels) : pixels(std::move(pixels)) {}
  std::vector<std::uint8_t> pixels;
};

class SimOwner final : public ClipboardOwner {
 public:
  // Registering the line lets owners() and wait_owners_idle see this owner.
  explicit SimOwner(std::shared_ptr<SimClipboard::Board> board) : board_(std::move(board)) {
    std::lock_guard lock(board_->mu);
    board_->lines.push_back(line_);
  }

  // Takes the board mutex and then the line's, the same order as changed.
  ~SimOwner() override {
    std::lock_guard lock(board_->mu);
    // Still announcing its text: render it for good, so readers are served
    // without an owner.
    if (board_->owner == line_) {
      // Every delayed entry gets the text as plain data, so later reads no longer call render.
      for (Entry& e : board_->formats) {
        if (!e.delayed) continue;
        e.delayed = false;
        e.data = bytes_of(board_->delayed_text);
      }
      board_->owner.reset();
      board_->delayed_text.clear();
    }
    // The owner's own line is still alive as a member, so locking its weak pointer finds it here.
    std::erase_if(board_->lines, [&](const std::weak_ptr<OwnerLine>& w) {
      auto l = w.lock();
      return !l || l == line_;
    });
    std::lock_guard line_lock(line_->mu);
    // Done wakes any reader still waiting in render for this line.
    line_->state = OwnerState::Done;
    line_->cv.notify_all();
  }

  // Publishes the four entries: three marks and the delayed text. With publish_failure set, the
  // content is emptied (a counted change, so the current owner loses it) and the error is
  // returned. On success it returns the count after the change.
  std::expected<std::uint64_t, std::string> publish(std::string text) override {
    std::lock_guard lock(board_->mu);
    if (auto ok = board_->access(); !ok) return std::unexpected(ok.error());
    if (board_->publish_failure) {
      board_->changed({});
      return std::unexpected(*board_->publish_failure);
    }
    std::vector<Entry> content;
    content.push_back({std::string(SimClipboard::kExcludeFromMonitors), u32_bytes(1)});
    content.push_back({std::string(SimClipboard::kIncludeInHistory), u32_bytes(0)});
    content.push_back({std::string(SimClipboard::kUploadToCloud), u32_bytes(0)});
    content.push_back({std::string(SimClipboard::kTextFormat), {}, true, true});
    board_->changed(std::move(content));
    // Assigned after changed(), so the lost request goes to the previous owner. That includes this
    // owner when it publishes again.
    board_->owner = line_;
    board_->delayed_text = std::move(text);
    // The record written by changed() predates the owner: it shows the entry.
    board_->changes.back().content = "<published>";
    {
      std::lock_guard line_lock(line_->mu);
      // Only Created moves to Published; a loop already Running stays Running.
      if (line_->state == OwnerState::Created) line_->state = OwnerState::Published;
    }
    return board_->count;
  }

  // period must be above zero, or the catch-up loop below never ends. Each pass handles one queued
  // request before any tick, and calls every callback with the line unlocked so readers can queue
  // meanwhile. The loop returns when on_tick answers false.
  void run(ClipboardOwnerEvents& events, std::chrono::milliseconds period) override {
    Clock& clock = *board_->clock;
    std::unique_lock lock(line_->mu);
    line_->events = &events;
    line_->state = OwnerState::Running;
    line_->next_tick = clock.now() + period;
    line_->cv.notify_all();
    for (;;) {
      // Waits on the line's cv, with the queue-not-empty predicate, up to next_tick on the board's
      // clock.
      clock.wait_until(line_->cv, lock, line_->next_tick, [&] { return !line_->queue.empty(); });
      if (!line_->queue.empty()) {
        std::shared_ptr<Request> request = line_->queue.front();
        line_->queue.pop_front();
        line_->busy = true;
        lock.unlock();
        if (request->lost) events.on_lost();
        else events.on_read();
        lock.lock();
        line_->busy = false;
        // `done` is set under the lock, and the notify wakes the reader waiting in render.
        request->done = true;
        line_->cv.notify_all();
        continue;
      }
      const SteadyTime now = clock.now();
      // Woke before the tick with nothing queued: waits again.
      if (now < line_->next_tick) continue;
      // A late timer fires once for all the periods it missed.
      while (line_->next_tick <= now) line_->next_tick += period;
      line_->busy = true;
      lock.unlock();
      const bool keep = events.on_tick();
      lock.lock();
      line_->busy = false;
      // Leaves with the lock held, so the Done state below is set under it.
      if (!keep) break;
      line_->cv.notify_all();
    }
    line_->events = nullptr;
    line_->state = OwnerState::Done;
    line_->cv.notify_all();
  }

 private:
  std::shared_ptr<SimClipboard::Board> board_;
  std::shared_ptr<OwnerLine> line_ = std::make_shared<OwnerLine>();
};

}  // namespace

namespace {

// Tried in order: the Unicode text, the standard table, the registered range, then "#n". With one
// registered name, 0xC001 gives "#49153".
std::string name_of(const SimClipboard::Board& board, std::uint32_t format) {
  if (format == cf::kUnicodeText) return std::string(SimClipboard::kTextFormat);
  for (const auto& [number, name] : kStandardNames)
    if (number == format) return std::string(name);
  if (format >= 0xC000 && format - 0xC000 < board.registered.size()) return board.registered[format - 0xC000];
  return fmt::format("#{}", format);
}

// An unknown name is registered here, so merely listing formats can grow the registry. The caller
// must hold the board mutex.
std::uint32_t number_of(SimClipboard::Board& board, std::string_view name) {
  if (name == SimClipboard::kTextFormat) return cf::kUnicodeText;
  for (const auto& [number, standard] : kStandardNames)
    if (standard == name) return number;
  return board.register_name(name);
}

// The clipboard opened through the format view. Changes are gathered and
// become one change of the content when it closes.
class SimOpened final : public OpenedClipboard {
 public:
  explicit SimOpened(std::shared_ptr<SimClipboard::Board> board) : board_(std::move(board)) {}

  // Commits the session's writes as one change, then frees the clipboard for the next open().
  ~SimOpened() override {
    std::lock_guard lock(board_->mu);
    if (pending_) board_->changed(std::move(*pending_));
    board_->opened = false;
  }

  // A content holding only the text gives [kUnicodeText, kLocale, kText, kOemText]. Mark entries
  // get registered numbers.
  std::vector<std::uint32_t> formats() override {
    std::lock_guard lock(board_->mu);
    std::vector<std::uint32_t> out;
    for (const Entry& e : content()) out.push_back(number_of(*board_, e.name));
    // The system's synthesised formats follow the ones set.
    if (has(out, cf::kUnicodeText))
      for (std::uint32_t f : {cf::kLocale, cf::kText, cf::kOemText})
        if (!has(out, f)) out.push_back(f);
    return out;
  }

  // formats() takes the lock itself, so none is taken here.
  bool is_available(std::uint32_t format) override {
    auto all = formats();
    return has(all, format);
  }

  // Measures by reading, so a published text is rendered and counted just to give its size.
  std::optional<std::size_t> data_size(std::uint32_t format) override {
    auto block = read(format);
    if (!block) return std::nullopt;
    return block->size();
  }

  std::optional<std::vector<std::uint8_t>> data(std::uint32_t format) override { return read(format); }

  // Returns the CF_BITMAP entry, although read() gives no data for kBitmap.
  std::unique_ptr<ClipboardBitmap> copy_bitmap() override {
    std::lock_guard lock(board_->mu);
    for (const Entry& e : content())
      if (e.name == "CF_BITMAP" && e.readable) return std::make_unique<SimBitmap>(e.data);
    return nullptr;
  }

  // Only the pending list is emptied; the board changes when the view is destroyed, even if
  // nothing is set afterwards.
  std::expected<void, std::string> empty() override {
    std::lock_guard lock(board_->mu);
    pending_.emplace();
    return {};
  }

  bool set_data(std::uint32_t format, std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(board_->mu);
    // The first write copies the current content, so formats this session does not touch survive
    // the commit.
    if (!pending_) pending_ = board_->formats;
    std::string name = name_of(*board_, format);
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    // Stored as UTF-8 up to the first NUL unit, matching what write_text stores, and re-encoded by
    // read().
    if (format == cf::kUnicodeText) data = [&] {
      std::string text = utf8_of_block(data);
      return std::vector<std::uint8_t>(text.begin(), text.end());
    }();
    // Writing a name again replaces the earlier entry and moves it to the end.
    std::erase_if(*pending_, [&](const Entry& e) { return e.name == name; });
    pending_->push_back({std::move(name), std::move(data)});
    return true;
  }

  bool set_bitmap(std::unique_ptr<ClipboardBitmap> bitmap) override {
    auto* picture = dynamic_cast<SimBitmap*>(bitmap.get());
    // Any other bitmap type is refused without a change.
    if (!picture) return false;
    return set_data(cf::kBitmap, picture->pixels);
  }

 private:
  static bool has(const std::vector<std::uint32_t>& list, std::uint32_t f) {
    return std::find(list.begin(), list.end(), f) != list.end();
  }

  // What the content is now, changes of this session included. Called with
  // the board's lock held.
  const std::vector<Entry>& content() const { return pending_ ? *pending_ : board_->formats; }

  // A matching entry that is unreadable, or is the bitmap, gives nothing. Other formats return
  // their bytes, and the Unicode text is rendered or encoded. When nothing matches, the locale,
  // ANSI and OEM forms are synthesised from the text entry.
  std::optional<std::vector<std::uint8_t>> read(std::uint32_t format) {
    std::unique_lock lock(board_->mu);
    const std::vector<Entry>& now = content();
    const Entry* text = nullptr;
    for (const Entry& e : now) {
      if (e.name == SimClipboard::kTextFormat) text = &e;
      if (number_of(*board_, e.name) != format) continue;
      if (!e.readable || format == cf::kBitmap) return std::nullopt;
      if (format != cf::kUnicodeText) return e.data;
      // A delayed entry whose owner is gone encodes its empty data, giving only the NUL unit.
      if (e.delayed && board_->owner) {
        auto rendered = board_->render(lock);
        if (!rendered) return std::nullopt;
        return utf16_block(*rendered);
      }
      return utf16_block(std::string(e.data.begin(), e.data.end()));
    }
    // The synthesised forms need a readable text that is not delayed, so a published text gives
    // none of them here.
    if (!text || !text->readable || text->delayed) return std::nullopt;
    const std::string_view utf8(reinterpret_cast<const char*>(text->data.data()), text->data.size());
    if (format == cf::kLocale) return u32_bytes(SimClipboard::kSynthesisedLocale);
    if (format == cf::kText || format == cf::kOemText) return ascii_block(utf8);
    return std::nullopt;
  }

  std::shared_ptr<SimClipboard::Board> board_;
  // Empty until the first empty() or set_data; after that, the session's content.
  std::optional<std::vector<Entry>> pending_;
};

}  // namespace

// Attempts are counted before any check, so refused opens count too. An open is refused while
// another view is open, or until held_open_until on the board's clock.
std::expected<std::unique_ptr<OpenedClipboard>, std::string> SimClipboard::open() {
  std::lock_guard lock(board_->mu);
  ++board_->open_attempts;
  if (auto ok = board_->access(); !ok) return std::unexpected(ok.error());
  if (board_->opened || (board_->held_open_until && board_->clock->now() < *board_->held_open_until))
    return std::unexpected(std::string(kAccessDenied));
  board_->opened = true;
  return std::make_unique<SimOpened>(board_);
}

std::uint32_t SimClipboard::register_format(std::string_view name) {
  std::lock_guard lock(board_->mu);
  // An empty name gives 0 and registers nothing.
  if (name.empty()) return 0;
  return board_->register_name(name);
}

// The same counter as change_count.
std::uint64_t SimClipboard::sequence_number() { return change_count(); }

void SimClipboard::hold_open_for(std::chrono::nanoseconds duration) {
  std::lock_guard lock(board_->mu);
  // Replaces any earlier hold and measures from the clock's present time.
  board_->held_open_until = board_->clock->now() + std::chrono::duration_cast<SteadyTime::duration>(duration);
}

std::string SimClipboard::format_name(std::uint32_t format) const {
  std::lock_guard lock(board_->mu);
  return name_of(*board_, format);
}

std::size_t SimClipboard::open_attempts() const {
  std::lock_guard lock(board_->mu);
  return board_->open_attempts;
}

SimClipboard::SimClipboard(std::shared_ptr<Clock> clock) : board_(std::make_shared<Board>(std::move(clock))) {}

SimClipboard::~SimClipboard() = default;

// Uses the first readable text entry. A delayed one with a live owner is rendered, which may block
// up to kRenderWait; one without an owner returns its stored bytes.
std::expected<std::string, std::string> SimClipboard::read_text() {
  std::unique_lock lock(board_->mu);
  if (auto ok = board_->access(); !ok) return std::unexpected(ok.error());
  for (const Entry& e : board_->formats) {
    if (e.name != kTextFormat || !e.readable) continue;
    if (e.delayed && board_->owner) return board_->render(lock);
    return std::string(e.data.begin(), e.data.end());
  }
  return std::unexpected(std::string("the clipboard holds no text"));
}

// Uses the first readable image entry of at least 8 bytes: 8 + 24 bytes with width 2 and height 3
// give 24 bytes of rgba. The pixel count is not compared with the size.
std::expected<ClipboardImage, std::string> SimClipboard::read_image() {
  std::lock_guard lock(board_->mu);
  if (auto ok = board_->access(); !ok) return std::unexpected(ok.error());
  for (const Entry& e : board_->formats) {
    if (e.name != kImageFormat || !e.readable || e.data.size() < 8) continue;
    ClipboardImage image{read_u32(e.data, 0), read_u32(e.data, 4), {e.data.begin() + 8, e.data.end()}};
    return image;
  }
  return std::unexpected(std::string("the clipboard holds no image"));
}

std::expected<void, std::string> SimClipboard::write_text(std::string_view text) {
  std::lock_guard lock(board_->mu);
  if (auto ok = board_->access(); !ok) return ok;
  // Replaces the whole content with the one text entry.
  board_->changed({Entry{std::string(kTextFormat), bytes_of(text)}});
  return {};
}

std::expected<void, std::string> SimClipboard::write_image(const ClipboardImage& image) {
  std::lock_guard lock(board_->mu);
  if (auto ok = board_->access(); !ok) return ok;
  // Layout: width, then height, each 4 bytes little-endian, then the rgba bytes.
  std::vector<std::uint8_t> data = u32_bytes(image.width);
  auto h = u32_bytes(image.height);
  data.insert(data.end(), h.begin(), h.end());
  data.insert(data.end(), image.rgba.begin(), image.rgba.end());
  board_->changed({Entry{std::string(kImageFormat), std::move(data)}});
  return {};
}

std::expected<void, std::string> SimClipboard::clear() {
  std::lock_guard lock(board_->mu);
  if (auto ok = board_->access(); !ok) return ok;
  // Counts as a change even when the content is already empty.
  board_->changed({});
  return {};
}

std::uint64_t SimClipboard::change_count() {
  std::lock_guard lock(board_->mu);
  return board_->count;
}

// The SimOwner is built after the lock is released, because its constructor takes the board mutex
// itself.
std::expected<std::unique_ptr<ClipboardOwner>, std::string> SimClipboard::create_owner() {
  {
    std::lock_guard lock(board_->mu);
    if (board_->create_failure) return std::unexpected(*board_->create_failure);
  }
  return std::make_unique<SimOwner>(board_);
}

// Works on a copy of the entries, and renders the delayed text at most once. It skips entries that
// are unreadable, delayed with no rendered text, empty, or larger than max_format_bytes. With a
// limit of 4, the 4-byte marks stay and a rendered "hello" is dropped.
std::expected<ClipboardSnapshot, std::string> SimClipboard::snapshot(std::size_t max_format_bytes) {
  std::unique_lock lock(board_->mu);
  if (auto ok = board_->access(); !ok) return std::unexpected(ok.error());
  std::vector<Entry> entries = board_->formats;
  std::optional<std::string> rendered;
  if (board_->owner && std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.delayed; })) {
    auto text = board_->render(lock);
    if (text) rendered = std::move(*text);
  }
  ClipboardSnapshot out;
  for (Entry& e : entries) {
    if (!e.readable) continue;
    if (e.delayed) {
      if (!rendered) continue;
      // The rendered text becomes plain data, so a restore brings it back as an ordinary text
      // entry.
      e.data = bytes_of(*rendered);
    }
    if (e.data.empty() || e.data.size() > max_format_bytes) continue;
    out.formats.push_back({std::move(e.name), std::move(e.data)});
  }
  return out;
}

std::expected<void, std::string> SimClipboard::restore(const ClipboardSnapshot& snapshot) {
  std::lock_guard lock(board_->mu);
  if (auto ok = board_->access(); !ok) return ok;
  std::vector<Entry> content;
  // Every restored entry is readable and not delayed; the restore is a counted change, and the
  // current owner loses the clipboard.
  for (const ClipboardFormat& f : snapshot.formats) content.push_back({f.name, f.data});
  board_->changed(std::move(content));
  return {};
}

void SimClipboard::set_formats(std::vector<SimFormat> formats) {
  std::lock_guard lock(board_->mu);
  std::vector<Entry> content;
  // Keeps each format's `readable` flag. As with any change, the current owner loses the
  // clipboard.
  for (SimFormat& f : formats) content.push_back({std::move(f.name), std::move(f.data), f.readable});
  board_->changed(std::move(content));
}

void SimClipboard::fail_access(std::optional<std::string> text) {
  std::lock_guard lock(board_->mu);
  board_->access_failure = std::move(text);
}

void SimClipboard::fail_create_owner(std::optional<std::string> text) {
  std::lock_guard lock(board_->mu);
  board_->create_failure = std::move(text);
}

void SimClipboard::fail_publish(std::optional<std::string> text) {
  std::lock_guard lock(board_->mu);
  board_->publish_failure = std::move(text);
}

std::vector<ClipboardFormat> SimClipboard::formats() const {
  std::lock_guard lock(board_->mu);
  std::vector<ClipboardFormat> out;
  // A delayed text shows here with empty data.
  for (const Entry& e : board_->formats) out.push_back({e.name, e.data});
  return out;
}

bool SimClipboard::owned() const {
  std::lock_guard lock(board_->mu);
  return board_->owner != nullptr;
}

std::vector<SimClipboard::Change> SimClipboard::changes() const {
  std::lock_guard lock(board_->mu);
  return board_->changes;
}

std::size_t SimClipboard::renders() const {
  std::lock_guard lock(board_->mu);
  return board_->renders;
}

int SimClipboard::owners() const {
  std::lock_guard lock(board_->mu);
  // Counts the lines whose owners have not been destroyed.
  return static_cast<int>(std::count_if(board_->lines.begin(), board_->lines.end(),
                                        [](const std::weak_ptr<OwnerLine>& w) { return !w.expired(); }));
}

// Polls every 200 µs until a deadline 5 s away in real time. It collects the live lines under the
// board mutex, then inspects each under its own mutex alone. A line is not idle while Published,
// or while Running with a callback in progress, requests queued, or a tick due at the clock's
// present time. Created and Done lines count as idle.
bool SimClipboard::wait_owners_idle() const {
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    std::vector<std::shared_ptr<OwnerLine>> lines;
    {
      std::lock_guard lock(board_->mu);
      for (const auto& w : board_->lines)
        if (auto l = w.lock()) lines.push_back(std::move(l));
    }
    const SteadyTime now = board_->clock->now();
    bool idle = true;
    for (const auto& line : lines) {
      std::lock_guard line_lock(line->mu);
      if (line->state == OwnerState::Published) idle = false;
      if (line->state == OwnerState::Running && (line->busy || !line->queue.empty() || line->next_tick <= now))
        idle = false;
    }
    if (idle) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(200us);
  }
}

}  // namespace korva::platform::sim
