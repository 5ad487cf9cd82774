// Renders the program's SVG icon into the PNG sizes of the hicolor icon theme:
// render_icon ICON.svg OUTPUT_FOLDER SIZE... writes OUTPUT_FOLDER/<size>x<size>/apps/riapertura.png.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "uso: render_icon ICONA.svg CARTELLA DIMENSIONE...\n");
        return 64;
    }
    // Must come before QGuiApplication is constructed, because the platform is chosen there; with
    // "offscreen" no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "render_icon: %s non è un'immagine SVG\n", argv[1]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        // Text that is no number gives 0, hence a null image that cannot be saved, and the program
        // ends with 1.
        const int size = QByteArray(argv[i]).toInt();
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, so it is cleared before painting.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        // %2 is replaced in both places: 48 gives "48x48/apps" under the output folder.
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
        if (!QDir().mkpath(folder) || !image.save(folder + QStringLiteral("/riapertura.png"))) {
            std::fprintf(stderr, "render_icon: impossibile scrivere in %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
