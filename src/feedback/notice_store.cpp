/*
 * Keeps the active notice list behind one mutex. store and clear change the list and run their
 * announcer under that same lock, so each announcement sees exactly the list that its change
 * produced. snapshot copies the list under the lock.
 */
#include "feedback/notice_store.h"

#include <algorithm>

namespace korva::feedback {

std::vector<Notice> NoticeStore::snapshot() const {
  std::lock_guard lock(mu_);
  return notices_;
}

void NoticeStore::store(Notice notice, const Announce& announce) {
  std::lock_guard lock(mu_);
  // Erasing before inserting keeps at most one notice per source. For example, with [File/X,
  // Dictation/A], storing Dictation/B gives [Dictation/B, File/X].
  std::erase_if(notices_, [&](const Notice& n) { return n.source == notice.source; });
  notices_.insert(notices_.begin(), std::move(notice));
  if (announce) announce(notices_);
}

bool NoticeStore::clear(NoticeSource source, std::optional<NoticeCode> code, const Announce& announce) {
  std::lock_guard lock(mu_);
  auto removed = std::erase_if(notices_, [&](const Notice& n) {
    return n.source == source && (!code || n.code == *code);
  });
  // When the code given does not match the source's notice, nothing is removed: the list is not
  // announced and the answer is false.
  if (removed == 0) return false;
  if (announce) announce(notices_);
  return true;
}

}  // namespace korva::feedback
