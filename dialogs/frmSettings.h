#pragma once
#include <functional>

#include "dialogs/DialogLook.h"

class QPushButton;

// The settings menu: one button per setting and "閉じる". A setting button hides the menu, runs
// that setting's flow to its end and then closes the menu, so one opening serves one choice.
// The login flow belongs to a room above this one and is handed in.
class frmSettings : public TavloDialog {
    Q_OBJECT

  public:
    explicit frmSettings(std::function<void()> loginFlow, QWidget* parent = nullptr);

  private:
    void runFlow(const std::function<void()>& flow);

    std::function<void()> m_loginFlow;
};
