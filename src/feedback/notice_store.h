// The active notices: at most one per source, newest first, in memory only.
// One lock guards the list; a change hands the new list to its announcer while
// the lock is still held, so announcements go out in the order of the changes.
// The lock is not re-entrant: an announcer must not use the store.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "feedback/notice.h"

namespace korva::feedback {

class NoticeStore {
 public:
  using Announce = std::function<void(const std::vector<Notice>& notices)>;

  // A copy of the list, newest first.
  std::vector<Notice> snapshot() const;

  // Puts `notice` first, in place of any notice of its source (whatever its
  // code), then announces the list. An equal notice is stored and announced
  // again.
  void store(Notice notice, const Announce& announce);

  // Removes the notices of `source` (of that code only, when one is given);
  // the others keep their order. Announces, and answers true, only when
  // something was removed.
  bool clear(NoticeSource source, std::optional<NoticeCode> code, const Announce& announce);

 private:
  mutable std::mutex mu_;
  std::vector<Notice> notices_;
};

}  // namespace korva::feedback
