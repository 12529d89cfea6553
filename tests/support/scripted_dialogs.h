#pragma once
// Dialogs for tests: every box and input is recorded in order; Yes/No and
// OK/Cancel boxes and inputs take their answers from queues. An unscripted
// question answers No or Cancel and is recorded, so a forgotten answer shows
// up as a failure, not a hang.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/dialogs.h"

struct ShownDialog {
    bool isInput = false;   // a text input or a file picker
    QString text;      // box text, the input's label, or the file picker's filter
    QString caption;
    Dialogs::Icon icon = Dialogs::Icon::None;
    Dialogs::Buttons buttons = Dialogs::Buttons::Ok;
    QString initialText;   // inputs: the initial text; file pickers: the default name
};

class ScriptedDialogs : public Dialogs {
public:
    Answer messageBox(const QString& text, const QString& caption, Icon icon,
                      Buttons buttons) override;
    std::optional<QString> inputText(const QString& caption, const QString& label,
                                     const QString& initialText) override;
    std::optional<QString> saveFileName(const QString& caption, const QString& defaultName,
                                        const QString& filter) override;
    std::optional<QString> openFileName(const QString& caption, const QString& filter) override;

    QList<Answer> yesNoAnswers;                     // taken in order by Yes/No and OK/Cancel boxes
    QList<std::optional<QString>> inputAnswers;     // taken in order by inputs
    QList<std::optional<QString>> fileAnswers;      // taken in order by file pickers
    QList<ShownDialog> shown;
    QStringList unscripted;

    // "caption|text" of every box and input shown, in order.
    QStringList log() const;
    void clear() { shown.clear(); unscripted.clear(); }
};
