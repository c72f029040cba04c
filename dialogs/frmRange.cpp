#include "dialogs/frmRange.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "dialogs/MessageBoxes.h"

namespace {
// A marker copied from a page may carry a line break; lone CR or LF characters are left alone.
QString withoutCrLf(QString text) {
    return text.remove(QStringLiteral("\r\n"));
}
}  // namespace

frmRange::frmRange(QWidget* parent)
    : TavloDialog(QSize(6405, 2550),
                  {QStringLiteral("lblTitle"), QStringLiteral(" 読み取り範囲設定"), 6435},
                  Placement::CentredOnScreen, parent) {
    QLabel* lblStartRange =
        addLabel(QStringLiteral("lblStartRange"), QStringLiteral("読み取り開始位置:"),
                 QRect(360, 780, 2055, 315));
    m_txtStartRange =
        addTextBox(QStringLiteral("txtStartRange"), QRect(2520, 720, 3555, 495), lblStartRange);
    QLabel* lblEndRange =
        addLabel(QStringLiteral("lblEndRange"), QStringLiteral("読み取り終了位置:"),
                 QRect(360, 1320, 2055, 315));
    m_txtEndRange =
        addTextBox(QStringLiteral("txtEndRange"), QRect(2520, 1260, 3555, 495), lblEndRange);
    QPushButton* cmdOK =
        addButton(QStringLiteral("cmdOK"), QStringLiteral("設定"), QRect(1920, 1980, 1275, 435));
    QPushButton* cmdClose = addButton(QStringLiteral("cmdClose"), QStringLiteral("閉じる"),
                                      QRect(3240, 1980, 1275, 435));
    setDefaultButton(cmdOK);
    setCancelButton(cmdClose);
    connect(cmdOK, &QPushButton::clicked, this, &frmRange::cmdOK_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmRange::cmdClose_Click);
    setTabOrder(m_txtStartRange, m_txtEndRange);
    setTabOrder(m_txtEndRange, cmdOK);
    setTabOrder(cmdOK, cmdClose);
    setFirstFocus(m_txtStartRange);
}

QString frmRange::StartRange() const {
    return m_txtStartRange->text();
}
void frmRange::setStartRange(const QString& value) {
    m_txtStartRange->setText(value);
}
QString frmRange::EndRange() const {
    return m_txtEndRange->text();
}
void frmRange::setEndRange(const QString& value) {
    m_txtEndRange->setText(value);
}

void frmRange::cmdOK_Click() {
    m_txtStartRange->setText(withoutCrLf(m_txtStartRange->text()));
    m_txtEndRange->setText(withoutCrLf(m_txtEndRange->text()));
    if (m_txtStartRange->text().isEmpty() != m_txtEndRange->text().isEmpty()) {
        MessageBoxes::Show(
            QStringLiteral("開始位置もしくは終了位置のいずれかだけを指定することはできません。"),
            MessageBoxes::Icon::None);
        return;
    }
    accept();
}

void frmRange::cmdClose_Click() {
    QDialog::reject();
}
