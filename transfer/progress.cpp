/*
 * Turns one transfer's byte count into a few UI reports: Start once, Advance when done crosses the
 * next tenth boundary, and Finish with the end phase. Every report passes the same record, under
 * one id, to core.ui.TransferChanged.
 */
#include "transfer/progress.h"

namespace zt::transfer {

ProgressReporter::ProgressReporter(core::Core& core, ui::TransferDirection direction,
                                   std::string phone, std::string name, int64_t size)
    : core_(core) {
  // A fresh id for each reporter lets the UI list replace a transfer's earlier entry.
  p_.id = core.nextTransferId++;
  p_.direction = direction;
  p_.phone = std::move(phone);
  p_.name = std::move(name);
  p_.size = size;
}

void ProgressReporter::Start() {
  p_.done = 0;
  nextReport_ = p_.size / 10;
  Report(ui::TransferProgress::Phase::kStarted);
}

void ProgressReporter::Advance(int64_t done) {
  p_.done = done;
  // The last tenth is reported by Finish; a size below 10 bytes has no tenths worth a report.
  if (p_.size < 10 || done >= p_.size || done < nextReport_) return;
  // Skips every tenth passed in one jump. Example: size 1000 and done 350 give (350/100+1)*100 =
  // 400.
  nextReport_ = (done / (p_.size / 10) + 1) * (p_.size / 10);
  Report(ui::TransferProgress::Phase::kRunning);
}

void ProgressReporter::Finish(bool ok) {
  Report(ok ? ui::TransferProgress::Phase::kSucceeded : ui::TransferProgress::Phase::kFailed);
}

void ProgressReporter::Report(ui::TransferProgress::Phase phase) {
  p_.phase = phase;
  core_.ui.TransferChanged(p_);
}

}  // namespace zt::transfer
