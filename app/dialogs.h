#pragma once
// Every message box and text-input dialog of the program goes through this one
// interface, so the window code never blocks in a dialog it cannot script.
#include <QString>
#include <optional>

class QWidget;

class Dialogs {
public:
    enum class Icon { None, Warning, Error };
    enum class Buttons { Ok, YesNo, OkCancel };
    enum class Answer { Ok, Yes, No, Cancel };

    virtual ~Dialogs() = default;

    // A modal box with text, caption, icon and buttons; returns the answer.
    virtual Answer messageBox(const QString& text, const QString& caption,
                              Icon icon = Icon::None, Buttons buttons = Buttons::Ok) = 0;

    // A modal text input with OK and Cancel; nullopt on Cancel.
    virtual std::optional<QString> inputText(const QString& caption, const QString& label,
                                             const QString& initialText) = 0;

    // A modal file picker for a file to write; filter as "CSV (*.csv)". nullopt on Cancel.
    virtual std::optional<QString> saveFileName(const QString& caption, const QString& defaultName,
                                                const QString& filter) = 0;
    // A modal file picker for an existing file to read; nullopt on Cancel.
    virtual std::optional<QString> openFileName(const QString& caption, const QString& filter) = 0;
};

// The dialogs the program shows: Qt boxes owned by the given window (none: no owner).
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* owner = nullptr) : owner_(owner) {}
    void setOwner(QWidget* owner) { owner_ = owner; }

    Answer messageBox(const QString& text, const QString& caption, Icon icon,
                      Buttons buttons) override;
    std::optional<QString> inputText(const QString& caption, const QString& label,
                                     const QString& initialText) override;
    std::optional<QString> saveFileName(const QString& caption, const QString& defaultName,
                                        const QString& filter) override;
    std::optional<QString> openFileName(const QString& caption, const QString& filter) override;

private:
    QWidget* owner_;
};
