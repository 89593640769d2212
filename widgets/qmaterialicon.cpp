// Loading of the icon font and its glyph-name table, and the icon factory.
#include "widgets/qmaterialicon.h"

#include "widgets/qfonticonengine.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QIODevice>

namespace {
const QString fontPath = QStringLiteral(":/qtmf/src_v48/MaterialIcons-Regular.ttf");
const QString tablePath = QStringLiteral(":/qtmf/src_v48/codepoints");
} // namespace

QMaterialIcon::QMaterialIcon()
    : QObject(nullptr)
{
    init();
}

QMaterialIcon *QMaterialIcon::instance()
{
    static QMaterialIcon mInstance;
    return &mInstance;
}

void QMaterialIcon::init()
{
    // Qt 5 asks an icon for a pixmap in logical pixels and stretches it on a
    // high-density screen (QT_SCALE_FACTOR=2) unless this attribute is set;
    // with it, the font icons are drawn at the screen's resolution.
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // A second init() without deinit() would register the font twice.
    if (m_fontId >= 0)
        return;
    m_fontId = QFontDatabase::addApplicationFont(fontPath);
    if (m_fontId < 0)
        return;
    m_families = QFontDatabase::applicationFontFamilies(m_fontId);

    QFile table(tablePath);
    if (!table.open(QIODevice::ReadOnly))
        return;
    const QHash<QString, quint32> entries = parseCodepoints(table);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        m_codepoints.insert(it.key(), it.value());
    table.close();
}

void QMaterialIcon::deinit()
{
    if (m_fontId < 0)
        return;
    QFontDatabase::removeApplicationFont(m_fontId);
    m_fontId = -1;
}

QHash<QString, quint32> QMaterialIcon::parseCodepoints(QIODevice &device)
{
    QHash<QString, quint32> result;
    for (;;) {
        const QByteArray raw = device.readLine();
        if (raw.isEmpty())
            break;
        // Text up to the first zero byte, as Latin-1.
        const QString line = QString::fromLatin1(raw.constData()).trimmed();
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() != 2)
            continue;
        bool ok = false;
        quint32 value = parts.at(1).toUInt(&ok, 16);
        if (!ok)
            value = 0;
        result.insert(parts.at(0), value);
    }
    return result;
}

QChar QMaterialIcon::codepoint(const QString &name, bool *ok)
{
    const QMaterialIcon *self = instance();
    const auto it = self->m_codepoints.constFind(name);
    if (ok)
        *ok = it != self->m_codepoints.cend();
    if (it == self->m_codepoints.cend())
        return QChar(0);
    return QChar(ushort(it.value() & 0xffffu));
}

QIcon QMaterialIcon::icon(const QString &name, const QColor &color, const QString &family)
{
    const QMaterialIcon *self = instance();
    if (self->m_fontId < 0)
        return QIcon();
    auto *engine = new QFontIconEngine;
    engine->setFontFamily(family.isEmpty() ? self->m_families.value(0) : family);
    engine->setLetter(codepoint(name));
    engine->setBaseColor(color.isValid() ? color : self->m_base);
    engine->setCheckColor(self->m_checkColor);
    return QIcon(engine);
}
