/*
 * Plays canned translations into the popup through a set of function ports, so play_popup_demo
 * works over any feed while run_popup_demo binds the ports to the live application through a weak
 * handle. For each sample, play emits an empty state, shows the popup, streams the text in small
 * chunks and then emits the final state. The outer loop repeats the samples until a wait answers
 * false. Each port locks the application only for its own call, so the feed never keeps the
 * application alive.
 */
#include "popup/demo.h"

#include <array>
#include <cstdlib>
#include <string>

#include "popup/popup.h"

namespace korva::popup {

namespace {

using namespace std::chrono_literals;

struct Sample {
  std::string_view source;
  std::string_view target;
  std::string_view text;
  std::optional<std::string_view> error;
};

// The third sample's text stops mid-sentence and carries an error, which goes out only with its
// final state.
constexpr std::array<Sample, 3> kSamples{{
    {"fr", "en",
     "Haha no way, you actually beat the boss on your first try? I've been stuck on that fight for two days 😅 "
     "Send me your build tonight, I want to see what you used.",
     std::nullopt},
    {"ja", "fr",
     "Merci pour hier ! C'était vraiment sympa de jouer ensemble. Si tu es libre ce week-end, on refait une "
     "partie ? 楽しみにしてる！",
     std::nullopt},
    {"en", "fr", "Alors, tu",
     "Le fournisseur n'a pas répondu (délai dépassé). Vérifie ta connexion ou ta clé API dans les réglages."},
}};

constexpr std::size_t kGroup = 3;

// The byte length of the UTF-8 sequence that starts with `lead`.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  // A continuation byte or an invalid lead counts as one byte, so each pass of the chunk loop
  // always consumes at least one byte.
  return 1;
}

// Plays one sample; false when a wait ended the feed.
bool play(const DemoPorts& ports, const Sample& sample) {
  const std::uint64_t job = ports.next_job();
  PopupState state;
  state.job = job;
  state.source_lang = std::string(sample.source);
  state.target_lang = std::string(sample.target);
  ports.emit(state);
  ports.show();
  if (!ports.wait(450ms)) return false;

  std::string_view rest = sample.text;
  while (!rest.empty()) {
    std::size_t bytes = 0;
    // Collects up to kGroup sequences. "Haha" gives "Hah" first; a four-byte emoji counts as one
    // of the three.
    for (std::size_t n = 0; n < kGroup && bytes < rest.size(); ++n)
      bytes += sequence_length(static_cast<unsigned char>(rest[bytes]));
    // A truncated sequence at the end can claim more bytes than remain. Clamping keeps substr and
    // remove_prefix inside rest.
    bytes = std::min(bytes, rest.size());
    state.text.append(rest.substr(0, bytes));
    rest.remove_prefix(bytes);
    ports.emit(state);
    if (!ports.wait(35ms)) return false;
  }

  // The stale state carries the previous job's number and goes through send, which skips the job
  // test, so the page itself must drop it. The very first job has no earlier job to imitate.
  if (job > kFirstDemoJob) {
    PopupState stale = state;
    stale.job = job - 1;
    stale.text = std::string(kStaleDemoText);
    ports.send(stale);
  }
  state.done = true;
  if (sample.error) state.error = std::string(*sample.error);
  ports.emit(state);
  return ports.wait(12s);
}

}  // namespace

bool popup_demo_requested() { return std::getenv(std::string(kPopupDemoVariable).c_str()) != nullptr; }

void play_popup_demo(const DemoPorts& ports) {
  if (!ports.wait(3s)) return;
  for (;;) {
    for (const Sample& sample : kSamples)
      if (!play(ports, sample)) return;
  }
}

void run_popup_demo(shell::WeakApp weak) {
  DemoPorts ports;
  ports.next_job = [weak] {
    shell::App app = weak.lock();
    auto popup = app ? app_popup(app) : nullptr;
    return popup ? popup->next_demo_job() : kFirstDemoJob;
  };
  ports.emit = [weak](const PopupState& s) {
    if (shell::App app = weak.lock()) emit_popup(app, s);
  };
  ports.send = [weak](const PopupState& s) {
    if (shell::App app = weak.lock()) (void)send_popup_state(app, s);
  };
  ports.show = [weak] {
    if (shell::App app = weak.lock()) show_popup(app, std::nullopt, false);
  };
  // Waits in short steps so that the feed notices the end of the run; the
  // application is not held while it waits.
  std::shared_ptr<Clock> clock;
  if (shell::App app = weak.lock()) {
    if (auto popup = app_popup(app)) clock = popup->clock();
  }
  // Without the popup's clock no wait can be built, and the feed does not start.
  if (!clock) return;
  ports.wait = [weak, clock](std::chrono::milliseconds d) {
    for (;;) {
      // Re-checked before every step of at most 100 ms, so the feed ends within one step after the
      // application goes away or its main loop ends. For example, 450 ms runs as 100, 100, 100,
      // 100 and 50.
      if (shell::App app = weak.lock(); !app || app.main_loop().has_ended()) return false;
      if (d <= 0ms) return true;
      const auto step = std::min<std::chrono::milliseconds>(d, 100ms);
      clock->sleep_for(step);
      d -= step;
    }
  };
  play_popup_demo(ports);
}

}  // namespace korva::popup
