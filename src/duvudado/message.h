#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <initializer_list>

namespace duvudado {

// Words for a person, kept as what they are made of: a text of the program
// (its English source with {placeholders}, which is also its id) and the
// values that fill it. The engine makes them on any thread without knowing the
// language; the English is what gets stored (logs, history, saved queues,
// --json), and a front end shows them in the active language (i18n::shown),
// again after every switch. Texts may follow one another: a sentence added to
// what became of an original.
class Message
{
public:
    // The value of one placeholder. A file name, a size or a number is shown
    // as it is; a word of the program (a quality label, a note, an error text)
    // is itself a text of the program and is translated with the message.
    struct Arg
    {
        Arg(QString name, QString value);
        // A plain text of the program, without placeholders of its own.
        Arg(QString name, const Message &word);

        QString name;
        QString value;
        bool word = false;

        bool operator==(const Arg &) const = default;
    };

    struct Part
    {
        QString id;
        QList<Arg> args;
        // A record (an ffmpeg line, a technical detail): never translated.
        bool verbatim = false;

        bool operator==(const Part &) const = default;
    };

    Message() = default;
    explicit Message(QString id, std::initializer_list<Arg> args = {});
    // Text that stays as it is in every language.
    static Message verbatim(QString text);

    // This text followed by `more`.
    Message &operator+=(const Message &more);
    Message operator+(const Message &more) const;

    // The id of the first text ("" when there is none): what a front end
    // tells one message from another by.
    QString id() const;
    bool isEmpty() const;
    const QList<Part> &parts() const { return m_parts; }

    // The filled English text.
    QString english() const;

    bool operator==(const Message &) const = default;

private:
    QList<Part> m_parts;
};

namespace i18n {

// The message in the active language: each text and each word through the
// language table, the other values as they are. A text without a row stays
// English.
QString shown(const Message &message);

} // namespace i18n

} // namespace duvudado

Q_DECLARE_METATYPE(duvudado::Message)
