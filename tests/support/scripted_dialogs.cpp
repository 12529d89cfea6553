/*
 * Each dialog call first appends a ShownDialog to shown and then answers. Plain OK boxes return
 * Ok. Every other question pops the front of its queue. An empty queue adds "caption|text" to
 * unscripted and refuses.
 */
#include "tests/support/scripted_dialogs.h"

Dialogs::Answer ScriptedDialogs::messageBox(const QString& text, const QString& caption,
                                            Icon icon, Buttons buttons)
{
    shown.append({false, text, caption, icon, buttons, QString()});
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    if (yesNoAnswers.isEmpty()) {
        unscripted.append(caption + QLatin1Char('|') + text);
        // A refused Yes/No box answers No, and an OK/Cancel box answers Cancel; a queued answer is
        // returned without checking it against the buttons.
        return buttons == Buttons::OkCancel ? Answer::Cancel : Answer::No;
    }
    return yesNoAnswers.takeFirst();
}

std::optional<QString> ScriptedDialogs::inputText(const QString& caption, const QString& label,
                                                  const QString& initialText)
{
    shown.append({true, label, caption, Icon::None, Buttons::Ok, initialText});
    if (inputAnswers.isEmpty()) {
        unscripted.append(caption + QLatin1Char('|') + label);
        return std::nullopt;
    }
    return inputAnswers.takeFirst();
}

std::optional<QString> ScriptedDialogs::saveFileName(const QString& caption,
                                                     const QString& defaultName,
                                                     const QString& filter)
{
    // Save and open pickers both take from fileAnswers, so their answers are queued in call order,
    // whichever kind each is.
    shown.append({true, filter, caption, Icon::None, Buttons::Ok, defaultName});
    if (fileAnswers.isEmpty()) {
        unscripted.append(caption + QLatin1Char('|') + filter);
        return std::nullopt;
    }
    return fileAnswers.takeFirst();
}

std::optional<QString> ScriptedDialogs::openFileName(const QString& caption, const QString& filter)
{
    shown.append({true, filter, caption, Icon::None, Buttons::Ok, QString()});
    if (fileAnswers.isEmpty()) {
        unscripted.append(caption + QLatin1Char('|') + filter);
        return std::nullopt;
    }
    return fileAnswers.takeFirst();
}

QStringList ScriptedDialogs::log() const
{
    QStringList lines;
    for (const ShownDialog& d : shown)
        lines.append(d.caption + QLatin1Char('|') + d.text);
    return lines;
}
