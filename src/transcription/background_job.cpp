// The body of one background job: the entry's recording, transcribed again and
// written back.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/log.h"
#include "history/file_names.h"
#include "history/manager.h"
#include "transcription/background.h"
#include "transcription/job_texts.h"
#include "transcription/jobs.h"

namespace korva::transcription {

namespace {

using job_texts::kJobsTarget;

// Lets unique_ptr close the file on every return path of read_recording, the early error returns
// included.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Builds a message from an errno value: code 2 gives strerror(2)'s text followed by "(os error
// 2)".
std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// Reads a little-endian 32-bit field, the byte order of RIFF sizes: the bytes 10 00 00 00 give 16.
std::uint32_t u32_at(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// The same for 16-bit fields: the bytes FE FF give 0xFFFE.
std::uint16_t u16_at(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// A short read is an error when ferror is set, with EIO reported if errno stayed 0; otherwise the
// file has simply ended.
std::expected<void, std::string> read_exact(std::FILE* f, unsigned char* into, std::size_t n) {
  if (std::fread(into, 1, n, f) == n) return {};
  if (std::ferror(f)) return std::unexpected(os_error(errno != 0 ? errno : EIO));
  return std::unexpected(std::string("the WAV file ends too early"));
}

// Every sample of a recording as a signed 16-bit integer over 32767. The
// recordings are written by this program as 16 kHz mono, so the rate and the
// channel count are not looked at; samples of another width are refused.
std::expected<std::vector<float>, std::string> read_recording(const std::filesystem::path& path) {
  // errno is cleared first, so that a failing fopen reports its own code.
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::unexpected(os_error(errno));
  unsigned char riff[12];
  if (auto r = read_exact(f.get(), riff, sizeof riff); !r) return std::unexpected(r.error());
  // The 12-byte header is "RIFF", a 4-byte size that is not checked, then "WAVE".
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    return std::unexpected(std::string("not a WAV file"));
  bool sixteen_bit_pcm = false;
  bool have_format = false;
  for (;;) {
    unsigned char head[8];
    if (auto r = read_exact(f.get(), head, sizeof head); !r)
      return std::unexpected(have_format ? std::string("the WAV file has no data chunk") : r.error());
    const std::uint32_t size = u32_at(head + 4);
    if (std::memcmp(head, "fmt ", 4) == 0) {
      unsigned char body[16];
      // Only the first 16 bytes of the format chunk are read: the format tag at offset 0 and the
      // bits per sample at offset 14.
      if (size < sizeof body) return std::unexpected(std::string("the WAV format chunk is too short"));
      if (auto r = read_exact(f.get(), body, sizeof body); !r) return std::unexpected(r.error());
      const std::uint16_t format = u16_at(body);
      // Tag 1 is plain PCM and 0xFFFE the extensible form, whose subformat is not read; either
      // counts only with 16 bits per sample.
      sixteen_bit_pcm = (format == 1 || format == 0xFFFE) && u16_at(body + 14) == 16;
      have_format = true;
      // Skips the rest of the chunk plus the pad byte RIFF puts after an odd size: a 17-byte
      // format chunk moves 1 + 1 = 2 bytes.
      if (std::fseek(f.get(), static_cast<long>(size - sizeof body + (size & 1)), SEEK_CUR) != 0)
        return std::unexpected(os_error(errno));
      continue;
    }
    if (std::memcmp(head, "data", 4) != 0) {
      // Any other chunk is skipped whole with its pad byte: a size of 5 moves 6 bytes.
      if (std::fseek(f.get(), static_cast<long>(size) + static_cast<long>(size & 1), SEEK_CUR) != 0)
        return std::unexpected(os_error(errno));
      continue;
    }
    if (!have_format) return std::unexpected(std::string("the WAV file has no format chunk before its data"));
    if (!sixteen_bit_pcm) return std::unexpected(std::string("the samples are not 16-bit integers"));
    if (size % 2 != 0) return std::unexpected(std::string("the WAV data ends inside a sample"));
    std::vector<float> samples;
    constexpr std::size_t kBlock = 16384;
    unsigned char block[kBlock * 2];
    // Reads 16384 samples (32 KiB) at a time into a stack buffer; 40000 samples take 16384, 16384
    // and 7232.
    for (std::size_t left = size / 2; left > 0;) {
      const std::size_t n = std::min(kBlock, left);
      if (auto r = read_exact(f.get(), block, n * 2); !r) return std::unexpected(r.error());
      for (std::size_t i = 0; i < n; ++i)
        samples.push_back(static_cast<float>(static_cast<std::int16_t>(u16_at(block + 2 * i))) / 32767.0f);
      left -= n;
    }
    return samples;
  }
}

history::LanguageSource history_source(LanguageSource source) {
  switch (source) {
    case LanguageSource::Selected: return history::LanguageSource::Selected;
    case LanguageSource::Model: return history::LanguageSource::Model;
    case LanguageSource::Detected: return history::LanguageSource::Detected;
    case LanguageSource::Fallback: return history::LanguageSource::Fallback;
  }
  // Reached only for a value outside the four enumerators.
  return history::LanguageSource::Model;
}

}  // namespace

JobResult run_transcription_job(const JobsDeps& deps, std::int64_t entry_id,
                                const std::atomic<bool>& cancel_requested) {
  // A relaxed load is enough, since the flag is only polled and no other data is read through it.
  auto cancelled = [&] { return cancel_requested.load(std::memory_order_relaxed); };
  const history::HistoryManager& history = *deps.history;
  TranscriptionManager& manager = *deps.transcription;

  auto found = history.get_entry_by_id(entry_id);
  // The outer error is a storage failure; an empty inner value means no entry has this id.
  if (!found) return std::unexpected(found.error().display());
  if (!*found) return std::unexpected(fmt::format(job_texts::kEntryNotFound, entry_id));
  const history::HistoryEntry& entry = **found;

  // The name comes from the database: only a plain name stays inside the
  // recordings folder.
  if (!history::is_plain_file_name(entry.file_name))
    return std::unexpected(fmt::format(job_texts::kLoadAudioFailed, job_texts::kInvalidFileName));
  auto samples = read_recording(history.recordings_dir() / entry.file_name);
  if (!samples) return std::unexpected(fmt::format(job_texts::kLoadAudioFailed, samples.error()));
  if (samples->empty()) return std::unexpected(std::string(job_texts::kNoSamples));

  // An injected clock when one is given, otherwise the real one; the shared_ptr keeps it alive for
  // the whole run.
  const std::shared_ptr<Clock> clock = deps.clock ? deps.clock : real_clock();
  JobProgress progress{*deps.host, *clock, cancel_requested, entry_id, 0};
  auto transcribed = transcribe_in_background(manager, *samples, progress);
  // The audio buffer is released before post-processing and storing, which no longer need it.
  samples->clear();
  samples->shrink_to_fit();
  if (!transcribed) return std::unexpected(transcribed.error().display());
  // An empty result means the background transcription saw the cancel request.
  if (!*transcribed) return TranscriptionJobOutcome::cancelled();
  TranscriptionResult& result = **transcribed;
  // An empty text is reported as no speech rather than stored as an empty transcript.
  if (result.text.empty()) return std::unexpected(std::string(job_texts::kNoSpeech));
  // The cancel request is checked again after each step that can take time, so a late cancel skips
  // the write-back.
  if (cancelled()) return TranscriptionJobOutcome::cancelled();

  JobPostProcessing post = deps.host->post_process(result.text, entry.post_process_requested);
  if (cancelled()) return TranscriptionJobOutcome::cancelled();

  std::optional<history::LanguageOutcome> language;
  // A language is stored only when the engine reported one; otherwise the update gets none.
  if (result.language) language = history::LanguageOutcome{result.language->first, history_source(result.language->second)};
  auto updated = history.update_transcription(entry_id, result.text, post.post_processed_text, post.post_process_prompt,
                                              language);
  if (!updated) return std::unexpected(updated.error().display());
  log::debug(kJobsTarget, "Background transcription of history entry {} stored", entry_id);
  // The job completes even when post-processing failed: the transcript is stored anyway, and
  // post.failed travels in the outcome.
  return TranscriptionJobOutcome::completed(post.failed);
}

}  // namespace korva::transcription
