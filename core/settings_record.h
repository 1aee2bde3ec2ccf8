// The settings record `theConfig` and its lock.
#pragma once

#include <utility>

#include "ZtConfig.pb.h"
#include "base/thread_annotations.h"

namespace zt::core {

// The options page, the tray menu, the console, the service and the network thread read and
// change the record from their own threads. Nothing reaches the record or its lock but these two
// calls, so the lock is never held beyond one copy or one edit.
class SettingsRecord {
 public:
  // A copy of the whole record. Any thread.
  ZtConfig Snapshot() const ZT_EXCLUDES(lock_) {
    base::MutexLock g(lock_);
    return record_;
  }

  // Runs `edit(ZtConfig&)` under the lock and returns a copy of what it returns. `edit` only reads
  // and sets fields: it must not wait, call back into the record or reach the UI. Any thread.
  template <class Edit>
  auto Update(Edit&& edit) ZT_EXCLUDES(lock_) {
    base::MutexLock g(lock_);
    return std::forward<Edit>(edit)(record_);
  }

 private:
  mutable base::Mutex lock_;
  ZtConfig record_ ZT_GUARDED_BY(lock_);
};

}  // namespace zt::core
