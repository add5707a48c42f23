/*
 * Renders named SVG symbols from the application's resources into square pixmaps recoloured with a
 * single tint, and bundles several sizes of one symbol into an icon.
 */
#include "QuendKivoApp/kit/Icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

namespace kivo {

namespace {
QString resourcePath(const QString &symbol)
{
    return QStringLiteral(":/kit/icons/") + symbol + QStringLiteral(".svg");
}
} // namespace

bool hasSymbol(const QString &symbol)
{
    return QFile::exists(resourcePath(symbol));
}

QPixmap symbolPixmap(const QString &symbol, const QColor &tint, int pixelSize)
{
    // The pixmap is sized in device pixels, so 40 at ratio 2 gives 80 by 80, while drawing stays
    // in logical pixels.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(pixelSize, pixelSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(resourcePath(symbol));
    // A missing or unreadable symbol still yields a transparent pixmap of the requested size, not
    // a null one.
    if (!renderer.isValid())
        return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixelSize, pixelSize));
    // The drawing's shape in the tint colour, keeping its opacity.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, pixelSize, pixelSize), tint);
    return pixmap;
}

QIcon symbolIcon(const QString &symbol, const QColor &tint)
{
    QIcon icon;
    // Each size is rendered on its own, so the icon can pick a sharp pixmap rather than scale one.
    for (const int size : {16, 24, 32, 48})
        icon.addPixmap(symbolPixmap(symbol, tint, size));
    return icon;
}

} // namespace kivo
