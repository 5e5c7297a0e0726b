#include "shell/brand_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace velmora::shell {
namespace {

const QColor kGround(0x07, 0x0d, 0x18);
const QColor kGreen(0x2e, 0xe6, 0xa6);
const QColor kOrange(0xff, 0x8a, 0x3d);

}  // namespace

// Drawn on the front end's 40-unit grid: outer ring r 18, inner ring r 11,
// the wedge from twelve o'clock to 60° clockwise, the dot at (28, 12). Small
// sizes get stronger strokes and colours so the mark still reads at 16 px.
QImage DrawBrandMark(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const double u = size / 40.0;
  const bool small = size < 32;

  p.setPen(Qt::NoPen);
  p.setBrush(kGround);
  p.drawRoundedRect(QRectF(0, 0, size, size), 8 * u, 8 * u);

  const QPointF c(20 * u, 20 * u);
  QColor outer = kGreen;
  outer.setAlphaF(small ? 1.0 : 0.85);
  QColor inner = kGreen;
  inner.setAlphaF(small ? 0.8 : 0.6);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(outer, std::max(1.0, (small ? 2.6 : 1.8) * u)));
  p.drawEllipse(c, 16.5 * u, 16.5 * u);
  p.setPen(QPen(inner, std::max(1.0, (small ? 2.2 : 1.4) * u)));
  p.drawEllipse(c, 10 * u, 10 * u);

  // The sweep: a pie from 90° (twelve o'clock) 60° clockwise.
  QPainterPath wedge;
  wedge.moveTo(c);
  wedge.arcTo(QRectF(c.x() - 16.5 * u, c.y() - 16.5 * u, 33 * u, 33 * u), 90, -60);
  wedge.closeSubpath();
  QColor sweep = kGreen;
  sweep.setAlphaF(small ? 0.7 : 0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(sweep);
  p.drawPath(wedge);

  p.setBrush(kOrange);
  p.drawEllipse(QPointF(28 * u, 12 * u), (small ? 3.4 : 2.8) * u, (small ? 3.4 : 2.8) * u);
  p.end();
  return img;
}

QIcon BrandIcon() {
  QIcon icon;
  for (int s : {16, 20, 24, 32, 48, 64, 256}) icon.addPixmap(QPixmap::fromImage(DrawBrandMark(s)));
  return icon;
}

}  // namespace velmora::shell
