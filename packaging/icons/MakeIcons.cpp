// Renders the window icon (resources/app-icon.xpm, 32 x 32) as the PNGs of the hicolor icon
// theme. Run by scripts/make-icons; the PNGs are committed, so a build needs neither.
// Whole multiples keep the pixel drawing sharp; other sizes are smoothed.
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>

int main(int argc, char *argv[]) {
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: make-icons <app-icon.xpm> <output folder>\n");
        return 2;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]));
    if (source.isNull()) {
        std::fprintf(stderr, "make-icons: cannot read %s\n", argv[1]);
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[2]));
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const bool whole = size % source.width() == 0;
        const QImage icon = source.convertToFormat(QImage::Format_ARGB32)
                                .scaled(size, size, Qt::IgnoreAspectRatio,
                                        whole ? Qt::FastTransformation : Qt::SmoothTransformation);
        const QString folder = QStringLiteral("%1x%1").arg(size);
        if (!out.mkpath(folder) ||
            !icon.save(out.filePath(folder + QStringLiteral("/qx7305t-tool.png")), "PNG")) {
            std::fprintf(stderr, "make-icons: cannot write the %d px icon\n", size);
            return 1;
        }
    }
    return 0;
}
