// The about page (third tab), the help dialog and the all-addresses dialog. UI thread only.
#pragma once

#include <QDialog>
#include <QWidget>

#include "core/core.h"

class QLabel;

namespace zt::qtui {

// Texts of the about page that the product chooses (UTF-8).
inline constexpr const char* kMakerName = "Zentap 开发组";
inline constexpr const char* kContactAddress = "support@zentap.example.com";
inline constexpr const char* kReleaseDate = "2026年12月16日";
inline constexpr const char* kCopyrightLine = "Copyright © 2026 Zentap 开发组 保留所有权利";

class CAboutDlg : public QWidget {
  Q_OBJECT
 public:
  explicit CAboutDlg(core::Core& core, QWidget* parent = nullptr);
  QLabel* Link() const { return link_; }

 private:
  QLabel* link_;
};

class CHelpDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CHelpDlg(QWidget* parent = nullptr);
  static QString HelpText();
};

class CIpaddrDlg : public QDialog {
  Q_OBJECT
 public:
  // Looks up this computer's addresses (a blocking host look-up) when it is constructed.
  explicit CIpaddrDlg(QWidget* parent = nullptr);
  QLabel* AddressText() const { return text_; }

 private:
  QLabel* text_;
};

}  // namespace zt::qtui
