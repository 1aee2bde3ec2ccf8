// The program's pictures, drawn at run time (no image files ship with the program). UI thread.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

namespace zt::qtui {

// The application picture at `size` pixels square (32-bit with alpha).
QImage AppPicture(int size);
// The window and tray icon: the picture in the sizes 16 to 128.
QIcon AppIcon();
// A QR code of `text`, black on white with a quiet zone, `size` pixels square. A null image when
// the code cannot be made (no encoder in this build, or the text does not fit).
QImage QrCodePicture(const QString& text, int size);

}  // namespace zt::qtui
