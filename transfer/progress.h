// Progress reports of one transfer to the UI: at the start, about every 10 % and at the end.
// Used by the transfer's worker thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/core.h"

namespace zt::transfer {

class ProgressReporter {
 public:
  // `phone`: the phone's code for sends, the peer address for receptions; `name` in UTF-8.
  ProgressReporter(core::Core& core, ui::TransferDirection direction, std::string phone,
                   std::string name, int64_t size);

  void Start();
  // `done` bytes so far; reports only when another tenth of the size has passed.
  void Advance(int64_t done);
  void Finish(bool ok);

 private:
  void Report(ui::TransferProgress::Phase phase);

  core::Core& core_;
  ui::TransferProgress p_;
  int64_t nextReport_ = 0;
};

}  // namespace zt::transfer
