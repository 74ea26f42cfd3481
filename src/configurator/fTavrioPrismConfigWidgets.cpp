/*
 * Builds the configurator window's widgets, giving each one the object name the window uses for
 * it. Each builder creates its widget under the given parent, so Qt's object tree owns it, and
 * returns the pointer for the caller to place. Password boxes get an asterisk mask, a drawn eye
 * icon and a toggle between masked and plain text.
 */
#include "configurator/fTavrioPrismConfigWidgets.h"

#include <QPainter>

#include "configurator/fTavrioPrismConfig.h"
#include "shared/uKwNonVisualUtils.h"

namespace tavrio::cfgw {

// The edit's text, converted to std::string and passed through Trim.
std::string Trimmed(const QLineEdit* e) { return Trim(S(e->text())); }

QLabel* Heading(const QString& AText, QWidget* AParent) {
  auto* l = new QLabel(AText, AParent);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

QLineEdit* Edit(const char* AName, QWidget* AParent) {
  auto* e = new QLineEdit(AParent);
  e->setObjectName(AName);
  return e;
}

void Mask(QLineEdit* e) {
  e->setEchoMode(QLineEdit::Password);
  // 42 is the character code of "*".
  e->setStyleSheet("lineedit-password-character: 42;");
}

QPushButton* Button(const char* AName, const QString& ACaption, QWidget* AParent) {
  auto* b = new QPushButton(ACaption, AParent);
  b->setObjectName(AName);
  return b;
}

QCheckBox* CaptionFirstCheckBox(QGridLayout* AGrid, int ARow, const char* AName, const QString& ACaption,
                                QWidget* AParent) {
  auto* label = new QLabel(ACaption, AParent);
  auto* c = new QCheckBox(AParent);
  c->setObjectName(AName);
  c->setAccessibleName(ACaption);
  // The label becomes the box's buddy, so a mnemonic in the caption moves focus to the box.
  label->setBuddy(c);
  AGrid->addWidget(label, ARow, 0);
  AGrid->addWidget(c, ARow, 1, Qt::AlignLeft);
  return c;
}

QCheckBox* CheckBox(const char* AName, const QString& ACaption, QWidget* AParent) {
  auto* c = new QCheckBox(ACaption, AParent);
  c->setObjectName(AName);
  return c;
}

QSpinBox* Spin(const char* AName, int AMin, int AMax, int AValue, QWidget* AParent) {
  auto* s = new QSpinBox(AParent);
  s->setObjectName(AName);
  // The range is set before the value; otherwise a start value such as 200 would be clamped to the
  // default maximum of 99.
  s->setRange(AMin, AMax);
  s->setValue(AValue);
  return s;
}

namespace {

// The eye drawn beside a password box.
QPixmap EyePixmap() {
  // Three ellipses share the centre (11, 7) of a 22 by 14 transparent pixmap: a white outline, a
  // blue iris 7 wide and a black pupil 3 wide.
  QPixmap pm(22, 14);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(60, 60, 60), 1.4));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(1, 2, 20, 10));
  p.setBrush(QColor(40, 90, 160));
  p.drawEllipse(QRectF(7.5, 3.5, 7, 7));
  p.setBrush(Qt::black);
  p.drawEllipse(QRectF(9.5, 5.5, 3, 3));
  return pm;
}

}  // namespace

TKwImage* EyeImage(const char* AName, QWidget* AParent) {
  auto* img = new TKwImage(AParent);
  img->setObjectName(AName);
  img->setPixmap(EyePixmap());
  img->setCursor(Qt::PointingHandCursor);
  img->setToolTip("Show or hide the password");
  return img;
}

void TogglePasswordMask(QLineEdit* e) {
  // Any echo mode other than Password becomes Password.
  e->setEchoMode(e->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
}

}  // namespace tavrio::cfgw
