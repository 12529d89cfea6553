#pragma once
// A real MainForm in a temporary program folder, with scripted dialogs and the
// reader simulator on a pseudo-terminal as the machine's only serial port.
#include <QByteArray>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <memory>

#include "app/main_form.h"
#include "reader/sim/reader_simulator.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_support.h"

class FormFixture {
public:
    struct Options {
        bool withRegister = true;        // create the empty kavrolin.db
        bool withReader = true;          // list the simulator's port
        // tk_config.ini before start (UTF-8); empty: no settings file.
        QByteArray settings = QByteArray("[系统设置]\n存取扇区=0\n卡片密码=12345678\n");
    };

    FormFixture() : FormFixture(Options()) {}
    explicit FormFixture(const Options& options);
    ~FormFixture();

    // Builds the window (which runs the start-up sequence). Script dialogs
    // needed at start-up before calling it. Starting again after the window is
    // gone gives the new window new dialogs.
    void start();
    // Waits until the reader answered the verify command.
    bool waitConnected(int timeoutMs = 3000);

    template <class T> T* control(const char* name) const { return form->findChild<T*>(QString::fromLatin1(name)); }
    // Left click on a push button by objectName; a card operation or register
    // work it starts is waited for, so its boxes are in the log on return.
    void click(const char* buttonName);
    bool waitIdle(int timeoutMs = 10000);

    // Adds elevators straight into the register file (not through the window).
    bool addElevator(int by, const QString& lh, const QString& dy, const QString& dtmc,
                     const QString& dtm, const QString& yxlc);

    Options options;
    ProgramDir dir;
    ReaderSimulator sim;
    ScriptedDialogs* dialogs = nullptr;   // owned by the form
    std::unique_ptr<MainForm> form;

private:
    std::unique_ptr<ScriptedDialogs> pendingDialogs_;
};
