#include "dialogs/frmRange.h"

#include <QLineEdit>
#include <QPushButton>

#include "dialogs/MessageBoxes.h"

namespace {
// A marker copied from a page may carry a line break; lone CR or LF characters are left alone.
QString withoutCrLf(QString text) {
    return text.remove(QStringLiteral("\r\n"));
}
}  // namespace

frmRange::frmRange(QWidget* parent) : TavloDialog(FormLayout::kRange, parent) {
    m_txtStartRange = control<QLineEdit>(u"txtStartRange");
    m_txtEndRange = control<QLineEdit>(u"txtEndRange");
    auto* cmdOK = control<QPushButton>(u"cmdOK");
    auto* cmdClose = control<QPushButton>(u"cmdClose");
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
        MessageBoxes::ShowOver(
            this,
            QStringLiteral("開始位置もしくは終了位置のいずれかだけを指定することはできません。"),
            MessageBoxes::Icon::None);
        return;
    }
    accept();
}

void frmRange::cmdClose_Click() {
    QDialog::reject();
}
