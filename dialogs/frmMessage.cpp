#include "dialogs/frmMessage.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>

// The resource sits in a static library; naming it here keeps the linker from dropping it.
static void initDialogResources() {
    Q_INIT_RESOURCE(dialogs);
}

frmMessage::frmMessage(std::function<void()> openSite, QWidget* parent)
    : TavloDialog(QSize(3000, 1395),
                  {QStringLiteral("Label1"), QStringLiteral(" Tavlo+Monitor"), 3015},
                  Placement::PlacedByCaller, parent),
      m_openSite(std::move(openSite)) {
    initDialogResources();
    setWindowFlag(Qt::WindowStaysOnTopHint);

    QLabel* image = addLabel(QStringLiteral("Image1"), QString(), QRect(60, 360, 480, 480));
    image->setPixmap(QPixmap(QStringLiteral(":/dialogs/tavlo_logo.png")));
    addAutoSizeLabel(QStringLiteral("lblMessage"), QStringLiteral("新着記事があります"),
                     QPoint(660, 420));

    QPushButton* cmdOpen =
        addButton(QStringLiteral("cmdOpen"), QStringLiteral("開く"), QRect(360, 900, 1095, 435));
    QPushButton* cmdClose = addButton(QStringLiteral("cmdClose"), QStringLiteral("閉じる"),
                                      QRect(1500, 900, 1095, 435));
    setDefaultButton(cmdOpen);
    setCancelButton(cmdClose);
    connect(cmdOpen, &QPushButton::clicked, this, &frmMessage::cmdOpen_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmMessage::cmdClose_Click);
    setTabOrder(cmdOpen, cmdClose);
    setFirstFocus(cmdOpen);
}

void frmMessage::cmdOpen_Click() {
    if (m_opening)
        return;
    m_opening = true;
    if (m_openSite)
        m_openSite();
    m_opening = false;
    accept();
}

void frmMessage::cmdClose_Click() {
    if (m_opening)
        return;
    QDialog::reject();
}
