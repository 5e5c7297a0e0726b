#pragma once
// The program's icon, drawn rather than shipped: the brand mark (two green
// rings, a sweep wedge and an orange dot on the dark ground) at the sizes
// trays and task bars ask for.
#include <QIcon>
#include <QImage>

namespace velmora::shell {

// One square image of the mark, `size` pixels wide.
QImage DrawBrandMark(int size);
// The mark at 16, 20, 24, 32, 48, 64 and 256 pixels.
QIcon BrandIcon();

}  // namespace velmora::shell
