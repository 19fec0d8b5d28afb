/*
 * Finds files beside the executable, loads PNG images as an optional that is empty on failure, and
 * shrinks a logo by keeping the first pixel of each factor-by-factor group.
 */
#include "app/brand_images.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QImageReader>

namespace velmora {

QString resource_path(const QString& filename) {
    return QDir(QCoreApplication::applicationDirPath()).filePath(filename);
}

QImage shrink_logo(const QImage& image) {
    // The factor is 1 below 140 pixels wide, so the image comes back untouched; a 350-wide image
    // gets factor 5 and 70 columns.
    const int factor = std::max(1, image.width() / 70);
    if (factor == 1) return image;
    // ARGB32 gives 32-bit pixels, so each scan line can be read as an array of QRgb.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    // Width and height round up: the first pixel of every group of `factor` is kept.
    const int width = (source.width() + factor - 1) / factor;
    const int height = (source.height() + factor - 1) / factor;
    QImage shrunk(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        // Row y * factor stays in range because y is below ceil(height / factor).
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y * factor));
        auto* out = reinterpret_cast<QRgb*>(shrunk.scanLine(y));
        for (int x = 0; x < width; ++x) out[x] = in[x * factor];
    }
    return shrunk;
}

std::optional<QImage> load_png(const QString& path) {
    QImageReader reader(path, "png");
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

}  // namespace velmora
