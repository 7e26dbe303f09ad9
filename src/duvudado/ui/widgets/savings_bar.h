#pragma once

#include <QLabel>

// The line at the bottom of the main window with the lifetime space saved.
namespace duvudado::widgets {

class SavingsBar final : public QLabel
{
    Q_OBJECT
public:
    explicit SavingsBar(QWidget *parent = nullptr);

    // Shows the lifetime counters; kept so a language switch can rebuild the text.
    void update_stats(qint64 total_bytes, qint64 total_files);
    void retranslate();

    qint64 total_bytes() const { return m_bytes; }
    qint64 total_files() const { return m_files; }

private:
    qint64 m_bytes = 0;
    qint64 m_files = 0;
};

} // namespace duvudado::widgets
