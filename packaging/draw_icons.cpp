// zt_draw_icons OUTDIR NAME SIZE...: draws the desktop program's picture at each SIZE into
// OUTDIR/SIZExSIZE/apps/NAME.png, the layout of an icon theme's folder. Used at build time.
#include <QDir>
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "ui/qt/pictures.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: zt_draw_icons OUTDIR NAME SIZE...\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);
  for (int i = 3; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 16 || size > 1024) {
      std::fprintf(stderr, "zt_draw_icons: not a size: %s\n", argv[i]);
      return 2;
    }
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
    const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!QDir().mkpath(folder) || !zt::qtui::AppPicture(size).save(file, "PNG")) {
      std::fprintf(stderr, "zt_draw_icons: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
