#pragma once
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringView>

#include "dialogs/FormLayout.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Everything the program's windows share in how they look: layouts are written in twips, as the
// windows were first drawn, and turned into device-independent pixels here.
namespace DialogLook {

inline constexpr int kTwipsPerPixel = 15;
inline constexpr int kTitleBandHeightTwips = 315;
inline constexpr int kBorderPixels = 1;

// Twips to device-independent pixels, rounded to the nearest pixel.
int Pixels(int twips);
// A rectangle given as left, top, width, height in twips, in pixels.
QRect PixelRect(int left, int top, int width, int height);

QColor BackgroundColour();  // &H00E0E0E0
QColor TitleBandColour();   // &H00C0C0C0
QColor BorderColour();
// Meiryo where it exists, else the Japanese fonts a Linux desktop has; 12 point.
QFont Font();

}  // namespace DialogLook

// The common window of the program: a borderless tool window with a thin frame drawn around the
// client area, a grey title band across the top, a default button for Enter and a cancel button
// that every way of closing the window goes through.
class TavloDialog : public QDialog {
    Q_OBJECT

  public:
    // The area inside the frame, the size the layout gives; the controls sit in it.
    QWidget* clientArea() const { return m_client; }
    QLabel* titleBand() const { return m_title; }

    // Esc, a close request from the window system and close() all come here: they do what the
    // cancel button does, so a caller never sees a state the buttons could not produce.
    void reject() override;

  protected:
    // Makes the window and every control of its layout, each named as the layout names it.
    TavloDialog(const FormLayout::Form& layout, QWidget* parent);

    // The control of the layout by that name.
    template <typename T>
    T* control(QStringView name) const {
        T* found = m_client->findChild<T*>(name.toString(), Qt::FindDirectChildrenOnly);
        Q_ASSERT(found);
        return found;
    }

    // Enter presses the focused button, or this one when no button has the focus.
    void setDefaultButton(QPushButton* button);
    void setCancelButton(QPushButton* button);
    // The first control of the tab order; it gets the focus every time the window opens.
    void setFirstFocus(QWidget* widget) { m_firstFocus = widget; }

    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QLabel* addLabel(QStringView name, QStringView caption, QRect twips);
    // A label that takes the size of its text, starting at the given place.
    QLabel* addAutoSizeLabel(QStringView name, QStringView caption, QPoint twips);
    // A screen reader names the box by its label: the label's text without its colon.
    QLineEdit* addTextBox(QStringView name, QRect twips, QLabel* label);
    QPushButton* addButton(QStringView name, QStringView caption, QRect twips);

    QWidget* m_client = nullptr;
    QLabel* m_title = nullptr;
    QPushButton* m_defaultButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QWidget* m_firstFocus = nullptr;
};
