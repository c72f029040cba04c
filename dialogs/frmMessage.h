#pragma once
#include <QList>
#include <QSize>
#include <QString>

#include <functional>

#include "dialogs/DialogLook.h"

class QAccessibleEvent;

// The new-article notice: a small always-on-top window that says there are new articles. Its
// "開く" starts the flow that opens the site (`openSite`, which returns once the flow has begun;
// the flow goes on by itself) and closes the notice; "閉じる", Esc and every other way of closing
// only close it. The caller places it (basWin32API) and decides whether it takes the keyboard
// when shown. Each time it is shown it raises an alert for assistive technology, carrying its
// message, so a screen reader reads it out also when it has no focus.
//
// It may also name what is new: the first one or two new lines under the message, each on at
// most two lines and elided beyond, and "ほか N 件" for the rest. It then grows to fit them, to
// kLargest at most, and its alert reads them too. A line with an address is a link: its click
// starts the flow that opens the address (`openAddress`) and closes the notice, as "開く" does.
class frmMessage : public TavloDialog {
    Q_OBJECT

  public:
    struct NewLine {
        QString text;
        QString address;  // empty: plain text
    };
    static constexpr QSize kLargest{400, 250};

    explicit frmMessage(std::function<void()> openSite, QWidget* parent = nullptr);
    // `newCount` counts every new line, also those not in `lines`.
    frmMessage(std::function<void()> openSite, const QList<NewLine>& lines, qsizetype newCount,
               std::function<void(QString)> openAddress, QWidget* parent = nullptr);

    // Sees every alert as it is raised. Qt hands accessibility events on only while assistive
    // technology listens, which never happens on the offscreen platform tests run on.
    static void setAlertObserverForTesting(std::function<void(QAccessibleEvent&)> observer);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    static std::function<void(QAccessibleEvent&)>& alertObserver();
    void cmdOpen_Click();
    void cmdClose_Click();
    void nameNewLines(const QList<NewLine>& lines, qsizetype newCount);
    void openLine(const QString& address);

    std::function<void()> m_openSite;
    std::function<void(QString)> m_openAddress;
};
