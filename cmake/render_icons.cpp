// Build-time helper: renders the one source image into the square sizes of the
// hicolor icon theme, so that no scaled copy is ever committed.
//
//   render_icons SOURCE.png OUTPUT_DIR ICON_NAME SIZE...
//
// writes OUTPUT_DIR/SIZExSIZE/apps/ICON_NAME.png for every SIZE.

#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "render_icons: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 5)
        return fail(QStringLiteral("usage: render_icons SOURCE.png OUTPUT_DIR ICON_NAME SIZE..."));
    const QString source_path = QString::fromLocal8Bit(argv[1]);
    const QString output_dir = QString::fromLocal8Bit(argv[2]);
    const QString icon_name = QString::fromLocal8Bit(argv[3]);

    QImage source(source_path);
    if (source.isNull())
        return fail(QStringLiteral("cannot read %1").arg(source_path));
    // A desktop stretches nothing: a non-square source would come out distorted
    // or padded, and a small one blurred, so both stop the build instead.
    if (source.width() != source.height())
        return fail(QStringLiteral("%1 is %2x%3; the icon must be square")
                        .arg(source_path).arg(source.width()).arg(source.height()));
    source = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    for (int i = 4; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLatin1(argv[i]).toInt(&ok);
        if (!ok || size <= 0)
            return fail(QStringLiteral("not a size: %1").arg(QString::fromLocal8Bit(argv[i])));
        if (size > source.width())
            return fail(QStringLiteral("%1 is only %2 pixels wide; %3 would be enlarged")
                            .arg(source_path).arg(source.width()).arg(size));
        const QImage scaled = size == source.width()
            ? source
            : source.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(output_dir).arg(size);
        if (!QDir().mkpath(folder))
            return fail(QStringLiteral("cannot create %1").arg(folder));
        const QString target = QStringLiteral("%1/%2.png").arg(folder, icon_name);
        if (!scaled.save(target, "PNG"))
            return fail(QStringLiteral("cannot write %1").arg(target));
    }
    return 0;
}
