// The core's view of the Qt desktop program.
//
// Every UiSeam call may come from any thread; each one only posts to the UI thread (queued
// invocation on this object) and returns at once, so the network thread and the transfer workers
// never wait for the windows. The object lives on the UI thread and must outlive the Core; posts
// still queued when it is destroyed are dropped.
#pragma once

#include <QObject>

#include "core/core.h"
#include "core/ui_seam.h"

namespace zt::qtui {

class CZTServerDlg;

class QtUiSeam : public QObject, public ui::UiSeam {
  Q_OBJECT
 public:
  QtUiSeam() = default;

  // UI thread, before StartService: the code page for converting the core's texts.
  void Attach(core::Core* core) { core_ = core; }
  // UI thread: the window that receives the posts from now on (nullptr: posts are dropped).
  void SetMainWindow(CZTServerDlg* window) { window_ = window; }

  void ShowNotification(const std::string& ansiText) override;
  void PostDevicesChanged() override;
  void PostSettingsChanged() override;
  void ShowMessage(const std::string& ansiText, const std::string& ansiCaption) override;
  void TransferChanged(const ui::TransferProgress& progress) override;

 private:
  QString FromAnsi(const std::string& ansi) const;

  core::Core* core_ = nullptr;      // read on the UI thread only
  CZTServerDlg* window_ = nullptr;  // UI thread only
};

}  // namespace zt::qtui
