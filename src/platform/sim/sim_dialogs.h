// Scripted dialogs: a test queues the answers the person would give and reads
// back what was asked. A dialog with no answer queued fails, so an unexpected
// dialog shows up as an error instead of a silent cancel.
#pragma once

#include <deque>
#include <mutex>
#include <variant>
#include <vector>

#include "platform/dialogs.h"

namespace korva::platform::sim {

class SimDialogs final : public Dialogs {
 public:
  // What the next dialog answers: accept or decline a message, the chosen
  // paths (empty: cancelled), or a failure of the dialog itself.
  struct Failure {
    std::string message;
  };
  using Answer = std::variant<bool, std::vector<std::filesystem::path>, Failure>;

  enum class Kind { Message, Open, Save };
  struct Request {
    Kind kind;
    MessageDialog message;  // for Message
    FileDialog file;        // for Open and Save
  };

  void push_answer(Answer answer);
  std::vector<Request> take_requests();

  std::expected<bool, std::string> message(const MessageDialog& dialog) override;
  std::expected<std::vector<std::filesystem::path>, std::string> open(const FileDialog& dialog) override;
  std::expected<std::optional<std::filesystem::path>, std::string> save(const FileDialog& dialog) override;

 private:
  std::expected<Answer, std::string> next(Request request);

  std::mutex mu_;
  std::deque<Answer> answers_;
  std::vector<Request> requests_;
};

}  // namespace korva::platform::sim
