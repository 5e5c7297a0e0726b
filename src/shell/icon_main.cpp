// velmora-icon OUT.ico: writes the brand mark as a Windows icon file, the
// icon of velmora.exe and of its installer. The Windows build has no Qt, so
// the file is made here from the same drawing the Linux window and tray use
// and kept in the source tree (cmake/windows/velmora.ico); a test compares
// the two so they never drift apart.
//
// Entries below 256 pixels are 32-bit BMPs (every Windows version and every
// tool reads them), the 256-pixel one is a PNG (Windows Vista and later).
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <cstdio>
#include <vector>

#include "shell/brand_icon.h"

namespace {

constexpr int kSizes[] = {16, 20, 24, 32, 48, 64, 256};

void PutU16(QByteArray& out, unsigned v) {
  out.append(static_cast<char>(v & 0xff));
  out.append(static_cast<char>((v >> 8) & 0xff));
}

void PutU32(QByteArray& out, unsigned v) {
  PutU16(out, v & 0xffff);
  PutU16(out, v >> 16);
}

// A BMP entry: the header of a DIB twice as high as the image (colour rows
// then the AND mask's), the BGRA rows bottom-up, then the mask (1 bit a
// pixel, rows padded to 32 bits; set where the image is fully transparent,
// for programs that ignore the alpha channel).
QByteArray BmpEntry(const QImage& src) {
  const QImage img = src.convertToFormat(QImage::Format_ARGB32);
  const int n = img.width();
  const int mask_stride = ((n + 31) / 32) * 4;
  QByteArray out;
  PutU32(out, 40);     // header size
  PutU32(out, n);      // width
  PutU32(out, 2 * n);  // height: image and mask
  PutU16(out, 1);      // planes
  PutU16(out, 32);     // bits per pixel
  PutU32(out, 0);      // BI_RGB
  PutU32(out, n * n * 4 + n * mask_stride);
  PutU32(out, 0);
  PutU32(out, 0);
  PutU32(out, 0);
  PutU32(out, 0);
  for (int y = n - 1; y >= 0; --y) {
    const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < n; ++x) {
      out.append(static_cast<char>(qBlue(row[x])));
      out.append(static_cast<char>(qGreen(row[x])));
      out.append(static_cast<char>(qRed(row[x])));
      out.append(static_cast<char>(qAlpha(row[x])));
    }
  }
  for (int y = n - 1; y >= 0; --y) {
    const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    QByteArray bits(mask_stride, '\0');
    for (int x = 0; x < n; ++x)
      if (qAlpha(row[x]) == 0) bits[x / 8] = static_cast<char>(bits[x / 8] | (0x80 >> (x % 8)));
    out.append(bits);
  }
  return out;
}

QByteArray PngEntry(const QImage& img) {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.convertToFormat(QImage::Format_ARGB32).save(&buf, "PNG");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Cách dùng: velmora-icon TỆP.ico\n");
    return 2;
  }
  std::vector<QByteArray> entries;
  for (int size : kSizes) {
    const QImage img = velmora::shell::DrawBrandMark(size);
    entries.push_back(size >= 256 ? PngEntry(img) : BmpEntry(img));
  }
  QByteArray ico;
  PutU16(ico, 0);  // reserved
  PutU16(ico, 1);  // an icon
  PutU16(ico, static_cast<unsigned>(entries.size()));
  unsigned offset = 6 + 16 * static_cast<unsigned>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const int size = kSizes[i];
    ico.append(static_cast<char>(size >= 256 ? 0 : size));  // 0 means 256
    ico.append(static_cast<char>(size >= 256 ? 0 : size));
    ico.append('\0');  // no palette
    ico.append('\0');
    PutU16(ico, 1);   // planes
    PutU16(ico, 32);  // bits per pixel
    PutU32(ico, static_cast<unsigned>(entries[i].size()));
    PutU32(ico, offset);
    offset += static_cast<unsigned>(entries[i].size());
  }
  for (const auto& e : entries) ico.append(e);

  QFile out(QString::fromLocal8Bit(argv[1]));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(ico) != ico.size()) {
    std::fprintf(stderr, "Lỗi: không ghi được %s\n", argv[1]);
    return 1;
  }
  return 0;
}
