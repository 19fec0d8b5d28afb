#pragma once

#include <QImage>
#include <QString>
#include <optional>

namespace velmora {

// The program's resource directory (the one holding its executable) joined with `filename`.
QString resource_path(const QString& filename);

// The logo shrink: factor max(1, width / 70), keeping one pixel in every `factor` pixels of
// each row and column, starting with the first.
QImage shrink_logo(const QImage& image);

// Loads a PNG; none when missing or unreadable.
std::optional<QImage> load_png(const QString& path);

}  // namespace velmora
