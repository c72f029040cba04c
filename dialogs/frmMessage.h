#pragma once
#include <functional>

#include "dialogs/DialogLook.h"

class QAccessibleEvent;

// The new-article notice: a small always-on-top window that says there are new articles. Its
// "開く" runs the flow that opens the site, then closes the notice; "閉じる", Esc and every other
// way of closing only close it. The caller places it (basWin32API) before showing it. Each time
// it is shown it raises an alert for assistive technology, carrying its message, and takes no
// focus for it.
class frmMessage : public TavloDialog {
    Q_OBJECT

  public:
    explicit frmMessage(std::function<void()> openSite, QWidget* parent = nullptr);

    // Sees every alert as it is raised. Qt hands accessibility events on only while assistive
    // technology listens, which never happens on the offscreen platform tests run on.
    static void setAlertObserverForTesting(std::function<void(QAccessibleEvent&)> observer);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    static std::function<void(QAccessibleEvent&)>& alertObserver();
    void cmdOpen_Click();
    void cmdClose_Click();

    std::function<void()> m_openSite;
    // Opening the site blocks while the login runs; if its waits let input through, the notice
    // answers nothing until it is done, as if it were frozen, rather than open a second browser.
    bool m_opening = false;
};
