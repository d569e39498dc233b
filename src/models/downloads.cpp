/*
 * Builds the ordered list of addresses a catalog file can be fetched from, then drives the
 * verified downloader through them until one succeeds. mirror_bases splits the compiled-in
 * comma-separated list into bases. download_candidates pairs each base with the catalog id, a hash
 * prefix and the filename, or falls back to the model hub's resolve address when there are no
 * bases. download_from_candidates tries each candidate into a ".partial" file and renames it into
 * place, forwarding progress through forward_download_event.
 */
#include "models/downloads.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.h"
#include "base/text.h"
#include "models/log_targets.h"

namespace korva::models {

namespace fs = std::filesystem;

const std::string_view kMirrorList = "https://huggingface.co/quellmar/korva-models/resolve/main";

std::vector<std::string> mirror_bases(std::string_view list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The `<=` lets the empty piece after a final comma be examined and dropped; e.g. " a/ ,,b// "
  // gives ["a", "b"], and an empty list gives no bases.
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    std::string_view piece = list.substr(start, comma == std::string_view::npos ? list.npos : comma - start);
    // Trailing slashes are removed so that joining with "/" does not double them.
    std::string base = text::trim(piece);
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (!base.empty()) out.push_back(std::move(base));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::vector<std::string> mirror_bases() { return mirror_bases(kMirrorList); }

std::vector<DownloadCandidate> download_candidates(const std::vector<std::string>& bases,
                                                   std::string_view catalog_id, std::string_view repository,
                                                   std::string_view revision, std::string_view filename,
                                                   std::string_view sha256, std::uint64_t size) {
  std::vector<DownloadCandidate> out;
  // With no bases, the only candidate is the hub's resolve address for the repository and
  // revision.
  if (bases.empty()) {
    out.push_back({fmt::format("{}/{}/resolve/{}/{}", kModelHubBase, repository, revision, filename),
                   std::string(sha256), size});
    return out;
  }
  // Mirror paths use the first 16 characters of the hash, e.g. the 16-digit head of a 64-digit hex
  // hash; a hash of 16 bytes or fewer is used whole.
  std::string_view prefix = sha256;
  // Only a cut at a character boundary (a byte that is not a continuation byte).
  if (sha256.size() > 16 && (static_cast<unsigned char>(sha256[16]) & 0xC0) != 0x80) prefix = sha256.substr(0, 16);
  for (const std::string& base : bases) {
    // Each candidate keeps the full hash and size, so the download is verified whichever path
    // served it.
    out.push_back({fmt::format("{}/{}/{}/{}", base, catalog_id, prefix, filename), std::string(sha256), size});
  }
  return out;
}

void forward_download_event(const EmitFn& emit, const ProgressScope& scope, const catalog::DownloadEvent& event) {
  catalog::DownloadUiEvent ui = catalog::download_ui_event(scope, event);
  try {
    // A throwing listener never aborts the transfer.
    emit(ui.name, ui.payload);
  } catch (...) {
    // A failed emit is ignored.
  }
}

std::expected<CandidateOutcome, std::string> download_from_candidates(const fs::path& models_dir,
                                                                      const CandidateDownload& job,
                                                                      const CancelToken& token, const EmitFn& emit,
                                                                      const catalog::DownloadOptions& options) {
  const fs::path final_path = models_dir / job.filename;
  // Every mirror writes the same partial path next to the final file.
  const fs::path partial = models_dir / (job.filename + ".partial");
  // Why each mirror failed, for the person as well as the log: a count alone
  // does not tell a missing network from a broken file.
  std::vector<std::string> causes;
  for (const DownloadCandidate& candidate : job.candidates) {
    log::info(kManagerLogTarget, "Downloading {} from {}", job.label, candidate.url);
    CancelToken attempt = token;
    auto failed = [&](const std::string& message) {
      log::warn(kManagerLogTarget, "Mirror download failed for {} from {}: {}", job.label, candidate.url, message);
      // A message repeated by several mirrors is kept once.
      if (std::find(causes.begin(), causes.end(), message) == causes.end()) causes.push_back(message);
    };
    std::error_code ec;
    // Created before each attempt; a failure counts against this mirror and the loop moves on.
    fs::create_directories(models_dir, ec);
    if (ec) {
      failed(catalog::io_error_text(ec));
      continue;
    }
    // A file already under the final name ends the loop as success without downloading; this is
    // checked again before each mirror.
    if (fs::exists(final_path, ec)) return CandidateOutcome::InPlace;
    auto result = catalog::download_with_resume(
        job.scope, candidate.url, partial, candidate.size, candidate.sha256, attempt,
        [&](const catalog::DownloadEvent& e) { forward_download_event(emit, job.scope, e); }, options);
    if (!result) {
      failed(result.error().display());
      continue;
    }
    // Cancellation stops the whole loop, not just this mirror.
    if (result->cancelled) {
      log::info(kManagerLogTarget, "Mirror download cancelled for: {}", job.label);
      return CandidateOutcome::Cancelled;
    }
    // The file takes its final name only after the download call reported success, so a failed or
    // cancelled transfer never leaves a file there.
    fs::rename(partial, final_path, ec);
    if (ec) {
      failed(catalog::io_error_text(ec));
      continue;
    }
    log::info(kManagerLogTarget, "Mirror download of {} completed and verified ({})", job.filename,
              final_path.string());
    return CandidateOutcome::InPlace;
  }
  // Causes are empty only when no candidate was tried, which gives "download failed from 0
  // mirror(s)".
  if (causes.empty()) return std::unexpected(fmt::format("download failed from {} mirror(s)", job.candidates.size()));
  return std::unexpected(
      fmt::format("download failed from {} mirror(s): {}", job.candidates.size(), fmt::join(causes, "; ")));
}

}  // namespace korva::models
