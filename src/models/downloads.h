// The addresses a catalog file is fetched from and the loop that tries them
// through the verified, resumable downloader.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "catalog/cancel_token.h"
#include "catalog/download.h"

namespace korva::models {

using catalog::CancelToken;
// Under which model id, and with which totals, one transfer is reported.
using ProgressScope = catalog::DownloadProgressContext;

// The compiled-in mirror list.
inline constexpr std::string_view kModelHubBase = "https://huggingface.co";
extern const std::string_view kMirrorList;

// The bases of a comma-separated mirror list: trimmed, trailing "/" removed,
// empty pieces dropped.
std::vector<std::string> mirror_bases(std::string_view list);
std::vector<std::string> mirror_bases();

struct DownloadCandidate {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};

std::vector<DownloadCandidate> download_candidates(const std::vector<std::string>& bases,
                                                   std::string_view catalog_id, std::string_view repository,
                                                   std::string_view revision, std::string_view filename,
                                                   std::string_view sha256, std::uint64_t size);

struct CandidateDownload {
  ProgressScope scope;
  std::vector<DownloadCandidate> candidates;
  std::string label;
  std::string filename;
};

enum class CandidateOutcome { InPlace, Cancelled };

using EmitFn = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// Emits the user-interface event of one downloader event.
void forward_download_event(const EmitFn& emit, const ProgressScope& scope, const catalog::DownloadEvent& event);

// Tries the candidates in order into models_dir/filename; "download failed
// from {} mirror(s)" when none succeeds, followed by ": " and the distinct
// causes (joined by "; ") when any was tried.
std::expected<CandidateOutcome, std::string> download_from_candidates(
    const std::filesystem::path& models_dir, const CandidateDownload& job, const CancelToken& token,
    const EmitFn& emit, const catalog::DownloadOptions& options);

}  // namespace korva::models
