/*
 * Scripted dialogs: each call records its request, then takes the next queued answer in first-in,
 * first-out order. An empty queue or a Failure answer becomes an error. message expects a bool,
 * open a list of paths, and save a list of at most one path. take_requests hands over the record
 * and clears it.
 */
#include "platform/sim/sim_dialogs.h"

#include <utility>

namespace korva::platform::sim {

void SimDialogs::push_answer(Answer answer) {
  std::lock_guard lock(mu_);
  answers_.push_back(std::move(answer));
}

std::vector<SimDialogs::Request> SimDialogs::take_requests() {
  std::lock_guard lock(mu_);
  return std::exchange(requests_, {});
}

std::expected<SimDialogs::Answer, std::string> SimDialogs::next(Request request) {
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(request));
  // The request is recorded even without an answer, so take_requests lists every dialog shown.
  if (answers_.empty()) return std::unexpected(std::string("no dialog answer is scripted"));
  Answer a = std::move(answers_.front());
  answers_.pop_front();
  // A Failure is consumed like any other answer.
  if (auto* f = std::get_if<Failure>(&a)) return std::unexpected(f->message);
  return a;
}

std::expected<bool, std::string> SimDialogs::message(const MessageDialog& dialog) {
  auto a = next({Kind::Message, dialog, {}});
  if (!a) return std::unexpected(a.error());
  // An answer of the wrong kind is still consumed.
  if (auto* accept = std::get_if<bool>(&*a)) return *accept;
  return std::unexpected(std::string("the scripted answer is not for a message"));
}

std::expected<std::vector<std::filesystem::path>, std::string> SimDialogs::open(const FileDialog& dialog) {
  auto a = next({Kind::Open, {}, dialog});
  if (!a) return std::unexpected(a.error());
  if (auto* paths = std::get_if<std::vector<std::filesystem::path>>(&*a)) return *paths;
  return std::unexpected(std::string("the scripted answer is not for a file dialog"));
}

std::expected<std::optional<std::filesystem::path>, std::string> SimDialogs::save(const FileDialog& dialog) {
  auto a = next({Kind::Save, {}, dialog});
  if (!a) return std::unexpected(a.error());
  auto* paths = std::get_if<std::vector<std::filesystem::path>>(&*a);
  // An empty list gives an empty optional; more than one path or a non-list answer is an error.
  if (!paths || paths->size() > 1) return std::unexpected(std::string("the scripted answer is not for a save dialog"));
  if (paths->empty()) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(paths->front());
}

}  // namespace korva::platform::sim
