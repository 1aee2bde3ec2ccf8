/*
 * Draws the program's pictures with QPainter: the application picture scales every coordinate by
 * the side length, so one drawing serves all sizes, and the icon bundles it at eight sizes. QR
 * codes come from the model's encoder and are painted as whole-pixel black squares centred on
 * white.
 */
#include "ui/qt/pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "ui/model/web_remote.h"

namespace zt::qtui {

QImage AppPicture(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // All shapes are fractions of s; at size 32 the tile starts at 1.28 px, is 29.44 px wide and has
  // corners of radius 6.4 px.
  const qreal s = size;
  // Blue rounded tile.
  QLinearGradient bg(0, 0, 0, s);
  bg.setColorAt(0, QColor(0x3a, 0x9b, 0xf0));
  bg.setColorAt(1, QColor(0x15, 0x5c, 0xb8));
  p.setPen(Qt::NoPen);
  p.setBrush(bg);
  p.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.2, s * 0.2);
  // A phone in white, its screen in blue with a pointer on it.
  QRectF phone(s * 0.3, s * 0.14, s * 0.4, s * 0.72);
  p.setBrush(Qt::white);
  p.drawRoundedRect(phone, s * 0.07, s * 0.07);
  QRectF screen(s * 0.35, s * 0.23, s * 0.3, s * 0.5);
  p.setBrush(QColor(0x1f, 0x6f, 0xd0));
  p.drawRect(screen);
  QPainterPath arrow;
  arrow.moveTo(s * 0.43, s * 0.32);
  arrow.lineTo(s * 0.43, s * 0.6);
  arrow.lineTo(s * 0.49, s * 0.54);
  arrow.lineTo(s * 0.54, s * 0.64);
  arrow.lineTo(s * 0.58, s * 0.62);
  arrow.lineTo(s * 0.53, s * 0.52);
  arrow.lineTo(s * 0.6, s * 0.51);
  arrow.closeSubpath();
  p.setBrush(Qt::white);
  p.drawPath(arrow);
  p.drawEllipse(QPointF(s * 0.5, s * 0.79), s * 0.035, s * 0.035);
  return image;
}

QIcon AppIcon() {
  QIcon icon;
  // QIcon picks the nearest of these sizes for each place it is shown.
  for (int size : {16, 24, 32, 48, 64, 72, 96, 128}) {
    icon.addPixmap(QPixmap::fromImage(AppPicture(size)));
  }
  return icon;
}

QImage QrCodePicture(const QString& text, int size) {
  ui::QrMatrix code = ui::EncodeQr(text.toStdString());
  const int modules = code.size;
  const int quiet = 4;
  const int total = modules + 2 * quiet;
  // Each module needs at least one pixel, counting a 4-module quiet zone on each side: a 21-module
  // code needs 29 px, so size 28 gives a null image.
  if (modules == 0 || total > size) return QImage();
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(Qt::white);
  // Integer scale keeps modules sharp; at size 220 with 21 modules, 220/29 is 7, the code spans
  // 147 px and the offset is (220-147)/2 = 36, more than the 28 px quiet zone.
  const int scale = size / total;
  const int offset = (size - modules * scale) / 2;
  QPainter p(&image);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      if (code.At(x, y))
        p.fillRect(offset + x * scale, offset + y * scale, scale, scale, Qt::black);
    }
  }
  return image;
}

}  // namespace zt::qtui
