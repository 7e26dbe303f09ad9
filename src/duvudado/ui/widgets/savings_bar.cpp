/*
 * Stores the lifetime byte and file counters and rebuilds the label's whole sentence from them,
 * both when update_stats brings new numbers and when the language switches. The text is always
 * derived from the two stored numbers and never edited in place.
 */
#include "duvudado/ui/widgets/savings_bar.h"

#include "duvudado/engine/jobs.h"
#include "duvudado/i18n.h"
#include "duvudado/ui/widgets/support.h"

namespace duvudado::widgets {

SavingsBar::SavingsBar(QWidget *parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("SavingsBar"));
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    retranslate();
}

void SavingsBar::update_stats(qint64 total_bytes, qint64 total_files)
{
    m_bytes = total_bytes;
    m_files = total_files;
    retranslate();
}

void SavingsBar::retranslate()
{
    // With no files yet, an invitation replaces a total of zero; a count of exactly 1 picks the
    // singular sentence below.
    if (m_files == 0) {
        setText(i18n::tr(QStringLiteral("💾 Glonch your first video to start saving space!")));
        return;
    }
    const QString source = m_files == 1 ? QStringLiteral("💾 Total space saved: {size} across {count} video")
                                        : QStringLiteral("💾 Total space saved: {size} across {count} videos");
    setText(fill(i18n::tr(source),
                 {{"size", jobs::human_size(m_bytes)}, {"count", QString::number(m_files)}}));
}

} // namespace duvudado::widgets
