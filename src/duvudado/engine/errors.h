#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace duvudado {

// Every failure the engine raises carries the plain-English message that the
// worker shows (or matches key phrases in), so the message is the payload and
// what() is only its UTF-8 view for code that knows std::exception alone.
class Failure : public std::exception
{
public:
    explicit Failure(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A program or file that must exist was not found (ffmpeg, ffprobe, a source).
class FileNotFoundFailure : public Failure
{
public:
    using Failure::Failure;
};

// A child process outlived its time limit and was killed.
class TimeoutFailure : public Failure
{
public:
    using Failure::Failure;
};

// The job's cancel query answered true. The worker tells this kind apart from
// every other failure: the job goes back to the queue instead of failing.
class CancelledFailure : public Failure
{
public:
    CancelledFailure() : Failure(QStringLiteral("Cancelled.")) {}
    using Failure::Failure;
};

} // namespace duvudado
